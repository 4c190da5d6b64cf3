// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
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

namespace {

// The files whose lock this process holds (a run holds one at a time; the
// utility runs on one thread), kept without allocating, so that taking a
// lock never throws.
const LockedFile* held_files[4] = {};

}  // namespace

void CloseLocked::operator()(LockedFile* file) const {
  std::replace(std::begin(held_files), std::end(held_files),
               static_cast<const LockedFile*>(file),
               static_cast<const LockedFile*>(nullptr));
  delete file;
}

bool held_by_this_run(const struct stat& info) {
  for (const LockedFile* file : held_files) {
    struct stat locked {};
    if (file != nullptr && fstat(file->fd.get(), &locked) == 0 &&
        same_file(locked, info)) {
      return true;
    }
  }
  return false;
}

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
  if (flock(file.fd.get(), LOCK_EX | LOCK_NB) == 0) {
    // One not noted makes a repair under it wait its bound, no more.
    const auto free = std::find(std::begin(held_files), std::end(held_files),
                                static_cast<const LockedFile*>(nullptr));
    if (free != std::end(held_files) &&
        std::find(std::begin(held_files), std::end(held_files), &file) ==
            std::end(held_files)) {
      *free = &file;
    }
    return LockTry::kTaken;
  }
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
