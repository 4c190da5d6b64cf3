// SPDX-License-Identifier: MIT
#include "cli/block_pool.h"

#include "platform/pages.h"

namespace velmora {
namespace {

// Spans mapped at once: a few system calls for a large tree, and no memory
// but the pages written.
constexpr std::size_t kBatchSpans = 64;

// Undoes the index computed in allocate: index 0 gives 16 bytes, index 63 gives 1024.
std::size_t block_size(std::size_t index) {
  return (index + 1) * BlockPool::kAlignment;
}

}  // namespace

// Blocks still in use go with their pages, so nothing may touch them afterwards.
BlockPool::~BlockPool() {
  if (leaves_ != nullptr) {
    for (std::size_t top = 0; top < kLeaves; ++top) {
      if (leaves_[top] != nullptr) free_pages(leaves_[top], kLeafSize);
    }
    free_pages(leaves_, kLeaves * sizeof *leaves_);
    leaves_ = nullptr;
  }
  while (batches_ != nullptr) {
    // Copied first, because the record lies inside the pages about to be freed.
    const Batch batch = *batches_;
    free_pages(batch.pages, batch.length);
    batches_ = batch.next;
  }
}

// Address 0x7f1234560000 has span 0x7f123456: top 0x7f12 picks the leaf, and the caller indexes it
// with 0x3456. Without `make` nothing is mapped, and null means the pool has no span there.
std::uint8_t* BlockPool::leaf_for(std::uintptr_t span, bool make) {
  const std::uintptr_t top = span >> kLeafBits;
  if (top >= kLeaves) return nullptr;  // beyond any address the pool maps
  if (leaves_ == nullptr) {
    if (!make) return nullptr;
    leaves_ =
        static_cast<std::uint8_t**>(allocate_pages(kLeaves * sizeof *leaves_));
    if (leaves_ == nullptr) return nullptr;
  }
  std::uint8_t*& leaf = leaves_[top];
  if (leaf == nullptr && make)
    leaf = static_cast<std::uint8_t*>(allocate_pages(kLeafSize));
  return leaf;
}

bool BlockPool::add_span(std::size_t index) {
  if (spare_ == spare_end_) {
    // Aligned spans from a mapping one span longer; the batch's record
    // goes in what is left past them, at least a page.
    const std::size_t length = (kBatchSpans + 1) * kSpanSize;
    void* pages = allocate_pages(length);
    if (pages == nullptr) return false;
    const auto start = reinterpret_cast<std::uintptr_t>(pages);
    // Rounds up to a span boundary: a start ending in 0x3000 moves up 0xD000, which leaves 0x3000
    // bytes past the 64 spans for the record.
    const std::uintptr_t aligned = (start + kSpanSize - 1) & ~(kSpanSize - 1);
    char* const first = static_cast<char*>(pages) + (aligned - start);
    auto* batch = reinterpret_cast<Batch*>(first + kBatchSpans * kSpanSize);
    *batch = Batch{pages, length, batches_};
    batches_ = batch;
    spare_ = first;
    spare_end_ = first + kBatchSpans * kSpanSize;
  }
  const auto span = reinterpret_cast<std::uintptr_t>(spare_) >> kSpanBits;
  std::uint8_t* const leaf = leaf_for(span, true);
  // The spare span has not been taken yet, so a later call can try it again.
  if (leaf == nullptr) return false;
  leaf[span & (kLeafSize - 1)] = static_cast<std::uint8_t>(index + 1);
  const std::size_t size = block_size(index);
  next_[index] = spare_;
  // Whole blocks only, so that carving lands exactly on the end: for 48 bytes, 1365 blocks fill
  // 65520 and the last 16 stay unused.
  end_[index] = spare_ + kSpanSize / size * size;
  spare_ += kSpanSize;
  return true;
}

void* BlockPool::allocate(std::size_t size) {
  if (size > kLargestBlock) return nullptr;
  // Sizes 1 to 16 give index 0, 17 gives 1; zero is set apart because 0 - 1 would wrap.
  const std::size_t index = size == 0 ? 0 : (size - 1) / kAlignment;
  if (FreeBlock* block = free_[index]) {
    free_[index] = block->next;
    return block;
  }
  // Also true before the first span, when both are null.
  if (next_[index] == end_[index]) {
    const std::size_t size_of_block = block_size(index);
    if (kFirstChunk - first_used_ >= size_of_block) {
      char* const block = first_ + first_used_;
      first_sizes_[first_used_ / kAlignment] = static_cast<std::uint8_t>(index);
      first_used_ += size_of_block;
      return block;
    }
    if (!add_span(index)) return nullptr;
  }
  char* const block = next_[index];
  next_[index] += block_size(index);
  return block;
}

bool BlockPool::release(void* block) {
  // An address below the chunk wraps to a huge offset, so one comparison checks both ends.
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(block) -
                                reinterpret_cast<std::uintptr_t>(first_);
  if (offset < first_used_) {
    auto* freed = static_cast<FreeBlock*>(block);
    const std::uint8_t index = first_sizes_[offset / kAlignment];
    freed->next = free_[index];
    free_[index] = freed;
    return true;
  }
  const auto span = reinterpret_cast<std::uintptr_t>(block) >> kSpanBits;
  const std::uint8_t* const leaf = leaf_for(span, false);
  if (leaf == nullptr) return false;
  const std::uint8_t size = leaf[span & (kLeafSize - 1)];
  if (size == 0) return false;
  auto* freed = static_cast<FreeBlock*>(block);
  // The link overwrites the block's first bytes.
  freed->next = free_[size - 1];
  free_[size - 1] = freed;
  return true;
}

}  // namespace velmora
