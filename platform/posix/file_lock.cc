// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/file_lock.h"
#include "platform/posix/io.h"
#include "platform/posix/unique_fd.h"

namespace velmora {
namespace {

// Waits for the lock a bounded time: another program that keeps a lock on
// its configuration for as long as it runs must not hold a run up for
// ever. Runs of this utility hold it for the length of one save.
LockOutcome take(int fd) {
  constexpr int kWaitMs = 10000;
  constexpr int kStepMs = 5;
  for (int waited = 0; waited <= kWaitMs; waited += kStepMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockOutcome::kHeld;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
      return LockOutcome::kHeld;  // no such locks here, for anybody
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return LockOutcome::kBusy;
    const timespec step{0, kStepMs * 1000000L};
    nanosleep(&step, nullptr);
  }
  return LockOutcome::kBusy;
}

}  // namespace

LockOutcome FileLock::acquire(const char* path) {
  release();
  // A run that replaced the file meanwhile leaves the lock on a file that
  // is no longer there: take it again on the one that is.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    UniqueFd fd(open_breaking_lease(
        AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return LockOutcome::kNoFile;
    struct stat locked {};
    if (fstat(fd.get(), &locked) != 0 || !S_ISREG(locked.st_mode)) {
      return LockOutcome::kNoFile;
    }
    const LockOutcome taken = take(fd.get());
    if (taken != LockOutcome::kHeld) return taken;
    struct stat named {};
    if (stat(path, &named) == 0 && same_file(named, locked)) {
      held_ = fd.release();
      return LockOutcome::kHeld;
    }
  }
  return LockOutcome::kBusy;
}

void FileLock::release() {
  if (held_ >= 0) close(static_cast<int>(held_));
  held_ = -1;
}

}  // namespace velmora
