#include "config/text_arena.h"

#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

}  // namespace

char* TextArena::add_block(std::size_t size) {
  // Owned before it is stored, so that a failing store cannot leak it; left
  // uninitialised, as every text is written before it is read.
  std::unique_ptr<char[]> block(new char[size]);
  blocks_.push_back(std::move(block));
  return blocks_.back().get();
}

char* TextArena::allocate(std::size_t size) {
  if (size > left_) {
    // A large text gets a block of its own, so that the current block's
    // remaining room is not wasted.
    if (size > kBlockSize / 4) {
      last_ = add_block(size);
      last_room_ = size;
      return last_;
    }
    next_ = add_block(kBlockSize);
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
