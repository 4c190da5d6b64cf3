// SPDX-License-Identifier: MIT
#ifndef VELMORA_CONFIG_TEXT_ARENA_H_
#define VELMORA_CONFIG_TEXT_ARENA_H_

#include <cstddef>
#include <memory>
#include <vector>

namespace velmora {

/// Holds NUL-terminated texts in large blocks; every text lives as long as
/// the arena, and the arena releases them all at once. A load makes
/// hundreds of thousands of short texts, and a heap block each would cost
/// more than the texts themselves.
class TextArena {
 public:
  /// A copy of `text`.
  const char* copy(const char* text);

  /// Space for `size` bytes, unaligned.
  char* allocate(std::size_t size);

 private:
  char* add_block(std::size_t size);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace velmora

#endif  // VELMORA_CONFIG_TEXT_ARENA_H_
