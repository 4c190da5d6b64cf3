// SPDX-License-Identifier: MIT
#include "platform/posix/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/common/bounded_wait.h"
#include "platform/common/file_io.h"
#include "platform/read_file.h"

namespace velmora {

// Wraps system calls so that passing obstacles, an interrupted write or a lease being broken, are
// retried here, and turns `stat` results into identities and versions that can be compared.
bool write_all_at(int fd, const char* data, std::size_t size, off_t offset,
                  std::size_t* written) {
  const WriteSome write = [fd](const char* from, std::size_t count,
                               std::uint64_t at) -> std::int64_t {
    for (;;) {
      const ssize_t put = pwrite(fd, from, count, static_cast<off_t>(at));
      // EINTR comes only when no byte went in, so repeating the same range is harmless.
      if (put >= 0 || errno != EINTR) return put;
    }
  };
  return write_all_at(write, data, size, static_cast<std::uint64_t>(offset),
                      written);
}

int open_breaking_lease(int directory, const char* name, int flags) {
  // A holder that lets go before the kernel breaks the lease itself is
  // waited for.
  BoundedWait wait(kLeaseWait);
  for (;;) {
    const int fd = openat(directory, name, flags);
    // The wait is asked last, so success and other errors return at once.
    if (fd >= 0 || errno != EWOULDBLOCK || !wait.again()) return fd;
  }
}

bool same_file(const struct stat& info, const struct stat& other) {
  // Inode numbers are unique only within one device.
  return info.st_dev == other.st_dev && info.st_ino == other.st_ino;
}

FileVersion version_of(const struct stat& info) {
  FileVersion version;
  version.device = static_cast<std::uint64_t>(info.st_dev);
  version.inode = static_cast<std::uint64_t>(info.st_ino);
  version.size = static_cast<std::uint64_t>(info.st_size);
  // Widened before multiplying, so a 32-bit `tv_sec` cannot overflow: 5 s and 7 ns give
  // 5000000007.
  version.modified_ns =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
      info.st_mtim.tv_nsec;
  // Moves even when a program sets the modification time back after an edit.
  version.changed_ns =
      static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 +
      info.st_ctim.tv_nsec;
  return version;
}

}  // namespace velmora
