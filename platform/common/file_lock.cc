// SPDX-License-Identifier: MIT
#include "platform/file_lock.h"

#include "platform/common/bounded_wait.h"
#include "platform/common/lock_steps.h"
#include "platform/common/replace_steps.h"

namespace velmora {
namespace {

// Waits a bounded time: another program that keeps a lock on its
// configuration for as long as it runs must not hold a run up for ever.
// Runs of this utility hold it for the length of one save.
LockOutcome take(LockedFile& file) {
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
    LockedFilePtr file = open_to_lock(path);
    if (file == nullptr) return LockOutcome::kNoFile;
    const LockOutcome taken = take(*file);
    if (taken == LockOutcome::kHeld && path_names_locked(path, *file)) {
      held_ = file.release();
      // A run killed while this one waited can have left its journal: the
      // holder of the lock finishes it before it reads the file.
      finish_rewrite_at(path);
      return LockOutcome::kHeld;
    }
    if (taken != LockOutcome::kHeld) return taken;
  }
  return LockOutcome::kBusy;
}

void FileLock::release() {
  if (held_ != nullptr) CloseLocked()(held_);
  held_ = nullptr;
}

}  // namespace velmora
