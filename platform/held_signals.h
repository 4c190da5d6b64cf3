// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_HELD_SIGNALS_H_
#define VELMORA_PLATFORM_HELD_SIGNALS_H_

namespace velmora {

/// Holds back, for its lifetime, every signal that would end the process
/// and can be held (from a terminal, a script's timeout, a service manager,
/// a timer: SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, ...), so that
/// none can cut a file replacement short. One that arrives meanwhile takes
/// effect when the hold ends. A write past the file size limit fails with an
/// error instead of ending the process. SIGKILL cannot be held. Holds may
/// nest; the outermost one ends the hold. For one thread.
class HeldSignals {
 public:
  HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  ~HeldSignals();
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_HELD_SIGNALS_H_
