// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_POSIX_UNIQUE_FD_H_
#define VELMORA_PLATFORM_POSIX_UNIQUE_FD_H_

#include <unistd.h>

#include "platform/common/unique_file.h"

namespace velmora {

struct CloseFd {
  using Value = int;
  static constexpr int none() { return -1; }
  static bool close(int fd) { return ::close(fd) == 0; }
};

/// Owns a file descriptor and closes it at the end of its scope.
using UniqueFd = UniqueFile<CloseFd>;

}  // namespace velmora

#endif  // VELMORA_PLATFORM_POSIX_UNIQUE_FD_H_
