// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_READ_FILE_H_
#define VELMORA_PLATFORM_READ_FILE_H_

#include <cstddef>
#include <cstdint>

namespace velmora {

/// What tells one version of a file from another: a writer that replaces
/// the file or changes its bytes changes at least one of these.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileVersion& other) const {
    return device == other.device && inode == other.inode &&
           size == other.size && modified_ns == other.modified_ns &&
           changed_ns == other.changed_ns;
  }
  bool operator!=(const FileVersion& other) const { return !(*this == other); }
};

/// The bytes of a file, or of a print, in memory of their own that goes
/// back to the system whole when the text is freed. Heap memory would not:
/// a text freed below the blocks of the tree parsed from it stays resident,
/// and the print of that tree then needs as much again.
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
  /// The bytes it can hold without new pages.
  std::size_t room() const { return room_; }
  void reset();
  void swap(FileText& other) noexcept;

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
/// The version of the file that was opened goes to `*version` when given.
/// Never throws.
ReadOutcome read_regular_file(const char* path, std::size_t padding,
                              FileText* text, FileVersion* version = nullptr);

/// Whether the regular file at `path` holds exactly the `size` bytes at
/// `bytes`, opened as `read_regular_file` opens it and read a piece at a
/// time, so that its bytes never take memory beside them. The version of
/// the file that was opened goes to `*version`. False as well when it cannot
/// be read. Never throws.
bool file_holds(const char* path, const char* bytes, std::size_t size,
                FileVersion* version);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_READ_FILE_H_
