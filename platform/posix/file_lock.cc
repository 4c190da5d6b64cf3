// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/common/lock_steps.h"
#include "platform/posix/io.h"
#include "platform/posix/unique_fd.h"

namespace velmora {

std::intptr_t open_to_lock(const char* path) {
  UniqueFd fd(open_breaking_lease(
      AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return kNoLockFile;
  }
  return fd.release();
}

LockTry try_lock(std::intptr_t file) {
  if (flock(static_cast<int>(file), LOCK_EX | LOCK_NB) == 0) {
    return LockTry::kTaken;
  }
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
    return LockTry::kNoLocks;
  }
  return errno == EWOULDBLOCK || errno == EINTR ? LockTry::kHeldElsewhere
                                                : LockTry::kFailed;
}

bool path_names_locked(const char* path, std::intptr_t file) {
  struct stat locked {};
  struct stat named {};
  return fstat(static_cast<int>(file), &locked) == 0 &&
         stat(path, &named) == 0 && same_file(named, locked);
}

void close_locked(std::intptr_t file) { close(static_cast<int>(file)); }

}  // namespace velmora
