#ifndef VELMORA_CONFIG_TEXT_ARENA_H_
#define VELMORA_CONFIG_TEXT_ARENA_H_

#include <cstddef>
#include <memory>
#include <vector>

/// Holds NUL-terminated texts in large blocks; every text lives as long as
/// the arena, and the arena releases them all at once.
class TextArena {
 public:
  /// A copy of `text`.
  const char* copy(const char* text);

  /// Room for `size` bytes, unaligned.
  char* allocate(std::size_t size);

  /// Widens the room last handed out, at `last`, to `size` bytes where its
  /// block has space, and returns it; null otherwise.
  char* extend_last(const char* last, std::size_t size);

 private:
  char* add_block(std::size_t size);

  char* last_ = nullptr;
  std::size_t last_room_ = 0;  // from `last_` to the end of its block

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

#endif  // VELMORA_CONFIG_TEXT_ARENA_H_
