// SPDX-License-Identifier: MIT
#include "platform/file_lock.h"

#include "platform/common/bounded_wait.h"
#include "platform/common/lock_steps.h"

namespace velmora {
namespace {

// Waits a bounded time: another program that keeps a lock on its
// configuration for as long as it runs must not hold a run up for ever.
// Runs of this utility hold it for the length of one save.
LockOutcome take(std::intptr_t file) {
  BoundedWait wait(kLockWait);
  do {
    switch (try_lock(file)) {
      case LockTry::kTaken:
      case LockTry::kNoLocks:
        return LockOutcome::kHeld;
      case LockTry::kFailed:
        return LockOutcome::kBusy;
      case LockTry::kHeldElsewhere:
        break;
    }
  } while (wait.again());
  return LockOutcome::kBusy;
}

}  // namespace

LockOutcome FileLock::acquire(const char* path) {
  release();
  // A run that replaced the file meanwhile leaves the lock on a file that
  // is no longer there: take it again on the one that is.
  for (int round = 0; round < kLockRounds; ++round) {
    const std::intptr_t file = open_to_lock(path);
    if (file == kNoLockFile) return LockOutcome::kNoFile;
    const LockOutcome taken = take(file);
    if (taken == LockOutcome::kHeld && path_names_locked(path, file)) {
      held_ = file;
      return LockOutcome::kHeld;
    }
    close_locked(file);
    if (taken != LockOutcome::kHeld) return taken;
  }
  return LockOutcome::kBusy;
}

void FileLock::release() {
  if (held_ != kNoLockFile) close_locked(held_);
  held_ = kNoLockFile;
}

}  // namespace velmora
