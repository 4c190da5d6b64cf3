// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/common/file_text.h"
#include "platform/common/read_steps.h"
#include "platform/posix/io.h"
#include "platform/posix/unique_fd.h"
#include "platform/read_file.h"

namespace velmora {

void* allocate_pages(std::size_t size) {
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void free_pages(void* pages, std::size_t size) { munmap(pages, size); }

namespace {

// Opens the regular file at `path` for reading into `*fd`, with what it is
// in `*info`.
ReadOutcome open_regular_file(const char* path, UniqueFd* fd,
                              struct stat* info) {
  // A directory would read as an endless error, and opening a FIFO would
  // wait for a writer: look before opening, and again after, in case the
  // path changed in between.
  if (stat(path, info) != 0 || !S_ISREG(info->st_mode)) {
    return ReadOutcome::kNotRegularFile;
  }
  fd->reset(open_breaking_lease(AT_FDCWD, path,
                                O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd->valid()) return ReadOutcome::kFailed;
  if (fstat(fd->get(), info) != 0) return ReadOutcome::kFailed;
  if (!S_ISREG(info->st_mode)) return ReadOutcome::kNotRegularFile;
  return ReadOutcome::kRead;
}

ReadSome reader(int fd) {
  return [fd](char* into, std::size_t room) -> std::int64_t {
    for (;;) {
      const ssize_t got = read(fd, into, room);
      if (got >= 0 || errno != EINTR) return got;
    }
  };
}

}  // namespace

ReadOutcome with_regular_file(const char* path, FileVersion* version,
                              const std::function<bool(const ReadSome&)>& use) {
  UniqueFd fd;
  struct stat info {};
  const ReadOutcome opened = open_regular_file(path, &fd, &info);
  if (opened != ReadOutcome::kRead) return opened;
  *version = version_of(info);
  return use(reader(fd.get())) ? ReadOutcome::kRead : ReadOutcome::kFailed;
}

bool read_all(int fd, std::size_t expected, std::size_t padding,
              FileText* text) {
  return read_to_end(reader(fd), expected, padding, text);
}

}  // namespace velmora
