// SPDX-License-Identifier: MIT
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "fs/held_signals.h"

namespace velmora {

static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8,
              "the room kept for the signal mask must hold it");

HeldSignals::HeldSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    sigaddset(&ending, signal);
  }
  sigset_t previous;
  // SIG_BLOCK adds the four to the signals already blocked and hands out the earlier mask; on
  // failure `held_` is false and the destructor changes nothing.
  held_ = sigprocmask(SIG_BLOCK, &ending, &previous) == 0;
  std::memcpy(previous_, &previous, sizeof previous);
}

HeldSignals::~HeldSignals() {
  if (!held_) return;
  sigset_t previous;
  std::memcpy(&previous, previous_, sizeof previous);
  // Puts back the whole mask, so a signal blocked before the hold stays blocked.
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace velmora
