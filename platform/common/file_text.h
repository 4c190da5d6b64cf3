// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_FILE_TEXT_H_
#define VELMORA_PLATFORM_COMMON_FILE_TEXT_H_

// Filling a FileText, shared by both halves of the platform layer; each
// half gives the pages and the reads.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/pages.h"
#include "platform/read_file.h"

namespace velmora {

/// Fills a FileText, growing it as the text turns out longer.
class FileTextWriter {
 public:
  explicit FileTextWriter(FileText* text) : text_(text) {}

  /// Room for `room` bytes in all, in new pages, the bytes so far kept.
  /// Fresh pages are zero, so padding needs no writing. False when memory
  /// runs out, the text as it was.
  bool make_room(std::size_t room);

  char* end() { return text_->data_ + text_->size_; }
  std::size_t left() const { return text_->room_ - text_->size_; }
  void add(std::size_t count) { text_->size_ += count; }

 private:
  FileText* text_;
};

/// Reads into at most `room` bytes at `into`: the count read, 0 at the end,
/// negative on an error (an interruption already retried).
using ReadSome = std::function<std::int64_t(char* into, std::size_t room)>;

/// Calls `read` until the end into `text`, followed by `padding` zero bytes
/// (part of its size); `expected` is the size to make room for first, the
/// text may turn out longer or shorter. False, with `text` empty, on a read
/// error or when memory runs out.
bool read_to_end(const ReadSome& read, std::size_t expected,
                 std::size_t padding, FileText* text);

/// Calls `read` until the end, a piece at a time, and tells whether what it
/// gives is exactly the `size` bytes at `bytes`; false on a read error.
bool file_holds(const ReadSome& read, const char* bytes, std::size_t size);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_FILE_TEXT_H_
