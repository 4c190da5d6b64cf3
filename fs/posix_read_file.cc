// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "fs/file_text.h"
#include "fs/posix_io.h"
#include "fs/read_file.h"
#include "fs/unique_fd.h"

namespace velmora {

void* allocate_pages(std::size_t size) {
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, hence the translation.
  return pages == MAP_FAILED ? nullptr : pages;
}

// `size` must match the allocation, since munmap releases just the range it is given.
void free_pages(void* pages, std::size_t size) { munmap(pages, size); }

ReadOutcome read_regular_file(const char* path, std::size_t padding,
                              FileText* text, FileVersion* version) {
  text->reset();
  // A directory would read as an endless error, and opening a FIFO would
  // wait for a writer: look before opening, and again after, in case the
  // path changed in between.
  struct stat info {};
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
    return ReadOutcome::kNotRegularFile;
  }
  // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since the check above.
  const UniqueFd fd(open_breaking_lease(
      AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return ReadOutcome::kFailed;
  if (fstat(fd.get(), &info) != 0) return ReadOutcome::kFailed;
  if (!S_ISREG(info.st_mode)) return ReadOutcome::kNotRegularFile;
  // Taken from the open file before its bytes are read, so that a write during the read leaves
  // this version outdated and a later comparison can notice.
  if (version != nullptr) *version = version_of(info);
  return read_all(fd.get(), static_cast<std::size_t>(info.st_size), padding,
                  text)
             ? ReadOutcome::kRead
             : ReadOutcome::kFailed;
}

bool read_all(int fd, std::size_t expected, std::size_t padding,
              FileText* text) {
  const ReadSome read_some = [fd](char* into,
                                  std::size_t room) -> std::int64_t {
    // A read that a signal interrupts before any byte arrives is tried again; zero, meaning end of
    // file, and other errors go back to `read_to_end`.
    for (;;) {
      const ssize_t got = read(fd, into, room);
      if (got >= 0 || errno != EINTR) return got;
    }
  };
  return read_to_end(read_some, expected, padding, text);
}

}  // namespace velmora
