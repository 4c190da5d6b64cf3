// SPDX-License-Identifier: MIT
#ifndef VELMORA_FS_READ_FILE_H_
#define VELMORA_FS_READ_FILE_H_

#include <cstddef>
#include <string>

namespace velmora {

/// How reading a file whole ended.
enum class ReadOutcome {
  kRead,
  /// A directory, FIFO, device or socket, or nothing at all: not opened, or
  /// given up on as soon as it showed itself for what it is.
  kNotRegularFile,
  /// The file could not be opened or read, or memory ran out.
  kFailed,
};

/// Reads the regular file at `path` from its first byte to its last into
/// `bytes`, followed by `padding` zero bytes that count in its size. Opening
/// never waits (a FIFO) and never makes the file a controlling terminal.
/// Never throws.
ReadOutcome read_regular_file(const char* path, std::size_t padding,
                              std::string* bytes);

}  // namespace velmora

#endif  // VELMORA_FS_READ_FILE_H_
