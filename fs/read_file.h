// SPDX-License-Identifier: MIT
#ifndef VELMORA_FS_READ_FILE_H_
#define VELMORA_FS_READ_FILE_H_

#include <cstddef>

namespace velmora {

/// The bytes of a file, in memory of their own that goes back to the system
/// whole when the text is freed. Heap memory would not: a text freed below
/// the blocks of the tree parsed from it stays resident, and the print of
/// that tree then needs as much again.
class FileText {
 public:
  FileText() = default;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  ~FileText() { reset(); }

  char* data() { return data_; }
  const char* data() const { return data_; }
  /// The bytes read and the padding after them.
  std::size_t size() const { return size_; }
  void reset();

 private:
  friend class FileTextWriter;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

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
/// `text`, followed by `padding` zero bytes that count in its size. Opening
/// never waits (a FIFO) and never makes the file a controlling terminal.
/// Never throws.
ReadOutcome read_regular_file(const char* path, std::size_t padding,
                              FileText* text);

}  // namespace velmora

#endif  // VELMORA_FS_READ_FILE_H_
