// SPDX-License-Identifier: MIT
#include <csignal>
#include <initializer_list>

#include "platform/held_signals.h"

namespace velmora {
namespace {

// What the outermost hold goes back to. Kept in place rather than
// allocated: a hold must not fail for want of memory.
struct Previous {
  int holds = 0;
  bool held = false;
  sigset_t mask;
  bool size_signal_kept = false;
  struct sigaction size_signal;
};

Previous previous;

}  // namespace

HeldSignals::HeldSignals() {
  if (previous.holds++ > 0) return;
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal :
       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
        SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT}) {
    sigaddset(&ending, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    sigaddset(&ending, signal);
  }
  previous.held = sigprocmask(SIG_BLOCK, &ending, &previous.mask) == 0;
  // Ignored rather than held: held, it would end the process as soon as
  // the hold ends, after a write that was already handled as a failure.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  previous.size_signal_kept =
      sigaction(SIGXFSZ, &ignore, &previous.size_signal) == 0;
}

HeldSignals::~HeldSignals() {
  if (--previous.holds > 0) return;
  if (previous.size_signal_kept) {
    sigaction(SIGXFSZ, &previous.size_signal, nullptr);
  }
  if (previous.held) sigprocmask(SIG_SETMASK, &previous.mask, nullptr);
}

}  // namespace velmora
