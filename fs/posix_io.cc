// SPDX-License-Identifier: MIT
#include "fs/posix_io.h"

#include <unistd.h>

#include <cerrno>

namespace velmora {

bool read_to_end(int fd, std::size_t expected, std::size_t padding,
                 std::string* text) {
  // One byte of room beyond the expected size lets the read that meets the
  // end do so without growing the buffer.
  text->resize(expected + 1 + padding);
  std::size_t size = 0;
  for (;;) {
    const std::size_t room = text->size() - size - padding;
    if (room == 0) {
      text->resize(text->size() * 2);
      continue;
    }
    const ssize_t got = read(fd, &(*text)[size], room);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  text->resize(size + padding);
  return true;
}

bool write_all_at(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t put = pwrite(fd, data, size, offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
    offset += put;
  }
  return true;
}

}  // namespace velmora
