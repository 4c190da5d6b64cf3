// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "fs/posix_io.h"
#include "fs/read_file.h"
#include "fs/unique_fd.h"

namespace velmora {

ReadOutcome read_regular_file(const char* path, std::size_t padding,
                              std::string* bytes) {
  // A directory would read as an endless error, and opening a FIFO would
  // wait for a writer: look before opening, and again after, in case the
  // path changed in between.
  struct stat info {};
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
    return ReadOutcome::kNotRegularFile;
  }
  const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return ReadOutcome::kFailed;
  if (fstat(fd.get(), &info) != 0) return ReadOutcome::kFailed;
  if (!S_ISREG(info.st_mode)) return ReadOutcome::kNotRegularFile;
  try {
    return read_to_end(fd.get(), static_cast<std::size_t>(info.st_size),
                       padding, bytes)
               ? ReadOutcome::kRead
               : ReadOutcome::kFailed;
  } catch (const std::exception&) {
    return ReadOutcome::kFailed;
  }
}

}  // namespace velmora
