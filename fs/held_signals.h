// SPDX-License-Identifier: MIT
#ifndef VELMORA_FS_HELD_SIGNALS_H_
#define VELMORA_FS_HELD_SIGNALS_H_

namespace velmora {

/// Holds back, for its lifetime, the signals that end a run from a terminal,
/// a script's timeout or a service manager (SIGHUP, SIGINT, SIGQUIT,
/// SIGTERM), so that none of them can cut a file replacement short. One
/// that arrives meanwhile takes effect when the hold ends.
class HeldSignals {
 public:
  HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  ~HeldSignals();

 private:
  // The signal mask to go back to, in the platform's own form.
  alignas(8) unsigned char previous_[128] = {};
  bool held_ = false;
};

}  // namespace velmora

#endif  // VELMORA_FS_HELD_SIGNALS_H_
