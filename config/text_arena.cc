#include "config/text_arena.h"

#include <cstring>

namespace {

constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

}  // namespace

char* TextArena::allocate(std::size_t size) {
  if (size > left_) {
    // A large text gets a block of its own, so that the current block's
    // remaining room is not wasted.
    if (size > kBlockSize / 4) {
      blocks_.emplace_back(new char[size]);
      last_ = blocks_.back().get();
      last_room_ = size;
      return last_;
    }
    blocks_.emplace_back(new char[kBlockSize]);
    next_ = blocks_.back().get();
    left_ = kBlockSize;
  }
  last_ = next_;
  last_room_ = left_;
  next_ += size;
  left_ -= size;
  return last_;
}

char* TextArena::extend_last(const char* last, std::size_t size) {
  if (last == nullptr || last != last_ || size > last_room_) return nullptr;
  if (last_ + last_room_ == next_ + left_) {  // in the current block
    next_ = last_ + size;
    left_ = last_room_ - size;
  }
  return last_;
}

const char* TextArena::copy(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* room = allocate(size);
  std::memcpy(room, text, size);
  return room;
}
