// SPDX-License-Identifier: MIT
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "platform/held_signals.h"

namespace velmora {
namespace {

struct Previous {
  sigset_t mask;
  struct sigaction size_signal;
};

}  // namespace

static_assert(sizeof(Previous) <= 512 && alignof(Previous) <= 16,
              "the room kept for the signal state must hold it");

HeldSignals::HeldSignals() {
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
  Previous previous{};
  held_ = sigprocmask(SIG_BLOCK, &ending, &previous.mask) == 0;
  // Ignored rather than held: held, it would end the process as soon as
  // the hold ends, after a write that was already handled as a failure.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  size_signal_kept_ = sigaction(SIGXFSZ, &ignore, &previous.size_signal) == 0;
  std::memcpy(previous_, &previous, sizeof previous);
}

HeldSignals::~HeldSignals() {
  Previous previous{};
  std::memcpy(&previous, previous_, sizeof previous);
  if (size_signal_kept_) sigaction(SIGXFSZ, &previous.size_signal, nullptr);
  if (held_) sigprocmask(SIG_SETMASK, &previous.mask, nullptr);
}

}  // namespace velmora
