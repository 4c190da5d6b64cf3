#include "config/text_arena.h"

#include <cstring>

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

char* TextArena::allocate(std::size_t size) {
  if (size > left_) {
    // A large text gets a block of its own, so that the current block's
    // remaining room is not wasted.
    if (size > kBlockSize / 4) {
      blocks_.emplace_back(new char[size]);
      return blocks_.back().get();
    }
    blocks_.emplace_back(new char[kBlockSize]);
    next_ = blocks_.back().get();
    left_ = kBlockSize;
  }
  char* room = next_;
  next_ += size;
  left_ -= size;
  return room;
}

const char* TextArena::copy(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* room = allocate(size);
  std::memcpy(room, text, size);
  return room;
}
