// SPDX-License-Identifier: MIT
#include <windows.h>

#include <atomic>

#include "platform/held_signals.h"

namespace velmora {
namespace {

std::atomic<int> saves_running{0};
bool handler_set = false;

// Runs on a thread of its own for Ctrl+C, Ctrl+Break, the console's close,
// a log-off or a shut-down: waits for the save to finish, then lets the
// event take its default course, which ends the process. The system ends
// a process that takes long over a close or a shut-down after a few
// seconds whatever it does; a save takes less.
BOOL WINAPI wait_for_the_save(DWORD /*event*/) {
  while (saves_running.load() > 0) Sleep(5);
  return FALSE;
}

}  // namespace

HeldSignals::HeldSignals() {
  if (saves_running++ > 0) return;
  handler_set = SetConsoleCtrlHandler(wait_for_the_save, TRUE) != 0;
}

HeldSignals::~HeldSignals() {
  if (--saves_running > 0) return;
  if (handler_set) SetConsoleCtrlHandler(wait_for_the_save, FALSE);
  handler_set = false;
}

}  // namespace velmora
