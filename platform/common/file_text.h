// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_FILE_TEXT_H_
#define VELMORA_PLATFORM_COMMON_FILE_TEXT_H_

// Filling a FileText, shared by both halves of the platform layer; each
// half gives the pages and the reads.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/common/pages.h"

namespace velmora {

class FileText;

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
bool reads_as(const ReadSome& read, const char* bytes, std::size_t size);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_FILE_TEXT_H_
