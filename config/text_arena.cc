// SPDX-License-Identifier: MIT
#include "config/text_arena.h"

#include <cstring>
#include <memory>
#include <utility>

namespace velmora {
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
  if (size <= left_) {
    char* const text = next_;
    next_ += size;
    left_ -= size;
    return text;
  }
  // A large text gets a block of its own, so that the current block's
  // remaining space is not wasted.
  if (size > kBlockSize / 4) return add_block(size);
  next_ = add_block(kBlockSize);
  left_ = kBlockSize - size;
  char* const text = next_;
  next_ += size;
  return text;
}

const char* TextArena::copy(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* const copied = allocate(size);
  std::memcpy(copied, text, size);
  return copied;
}

}  // namespace velmora
