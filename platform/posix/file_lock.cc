// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "platform/common/lock_steps.h"
#include "platform/posix/io.h"
#include "platform/posix/unique_fd.h"

namespace velmora {

// Locks a file through its descriptor: the file is opened, an exclusive `flock` is tried without
// blocking, and the path is then compared with what was locked. The lock lives as long as `fd`, so
// deleting this struct closes it and lets the lock go.
struct LockedFile {
  UniqueFd fd;
};

void CloseLocked::operator()(LockedFile* file) const { delete file; }

LockedFilePtr open_to_lock(const char* path) {
  // O_NONBLOCK keeps the open of a FIFO from hanging; S_ISREG then turns it away.
  UniqueFd fd(open_breaking_lease(
      AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return nullptr;
  }
  return LockedFilePtr(new (std::nothrow) LockedFile{std::move(fd)});
}

LockTry try_lock(LockedFile& file) {
  if (flock(file.fd.get(), LOCK_EX | LOCK_NB) == 0) return LockTry::kTaken;
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
    return LockTry::kNoLocks;
  }
  return errno == EWOULDBLOCK || errno == EINTR ? LockTry::kHeldElsewhere
                                                : LockTry::kFailed;
}

// A rename between open and lock leaves the lock on the replaced inode, which guards nothing at
// `path`.
bool path_names_locked(const char* path, LockedFile& file) {
  struct stat locked {};
  struct stat named {};
  return fstat(file.fd.get(), &locked) == 0 && stat(path, &named) == 0 &&
         same_file(named, locked);
}

}  // namespace velmora
