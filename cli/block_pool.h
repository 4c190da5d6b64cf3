// SPDX-License-Identifier: MIT
#ifndef VELMORA_CLI_BLOCK_POOL_H_
#define VELMORA_CLI_BLOCK_POOL_H_

#include <cstddef>
#include <cstdint>

namespace velmora {

/// Small blocks for a program that makes and frees hundreds of thousands of
/// them, as a parsed tree is: the first 64 KiB of blocks, of every size,
/// come in order from one chunk inside the pool, so that a small run writes
/// a few pages and maps none; after it, each block size has spans of 64 KiB
/// of its own, carved in order. Each size has a list of the blocks freed,
/// which are taken again first. No block carries a header, and nothing is
/// merged or sorted when freed. The memory goes back to the system only with
/// the pool. For one thread. The calling sequence:
///
///   void* block = pool.allocate(size);  // null: out of memory, or too big
///   ...
///   if (!pool.release(block)) ...       // not the pool's: someone else's
class BlockPool {
 public:
  /// The largest block the pool gives.
  static constexpr std::size_t kLargestBlock = 1024;
  /// How blocks are aligned, as the system's allocator aligns them.
  static constexpr std::size_t kAlignment = 16;

  // Constant: a pool of static storage is there before any initialiser
  // allocates, in zeroed pages that cost nothing until written.
  constexpr BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool();

  /// A block of `size` bytes, 0 counting as 1; null when `size` is over
  /// `kLargestBlock` or memory runs out.
  void* allocate(std::size_t size);
  /// Takes `block` back if `allocate` gave it, and tells whether it did.
  bool release(void* block);

 private:
  static constexpr int kSpanBits = 16;
  static constexpr std::size_t kSpanSize = std::size_t{1} << kSpanBits;
  static constexpr std::size_t kSizes = kLargestBlock / kAlignment;
  // Spans are told apart by their numbers, address >> kSpanBits, of up to
  // 32 bits (the 48 bits of a user address): the first half selects a
  // leaf, which holds the block size of each span in the other half (its
  // index + 1; 0 for a span not the pool's). The table of leaves is mapped
  // on first use, so that a pool costs no memory but the pages it writes.
  static constexpr int kLeafBits = 16;
  static constexpr std::size_t kLeaves = std::size_t{1} << kLeafBits;
  static constexpr std::size_t kLeafSize = std::size_t{1} << kLeafBits;

  struct FreeBlock {
    FreeBlock* next;
  };
  // Spans mapped together, and given back together.
  struct Batch {
    void* pages;
    std::size_t length;
    Batch* next;
  };

  // Blocks of every size, carved in order before any span is mapped: the
  // whole tree of a small file (the bundled example's takes 10 KB).
  static constexpr std::size_t kFirstChunk = kSpanSize;

  bool add_span(std::size_t index);
  std::uint8_t* leaf_for(std::uintptr_t span, bool make);

  // The lists first, the sizes of the first chunk's blocks after them: a
  // small run writes both in one page.
  FreeBlock* free_[kSizes] = {};
  char* next_[kSizes] = {};
  char* end_[kSizes] = {};
  // The spans of the newest batch not yet given to a block size.
  char* spare_ = nullptr;
  char* spare_end_ = nullptr;
  Batch* batches_ = nullptr;
  std::uint8_t** leaves_ = nullptr;
  std::size_t first_used_ = 0;
  // The size (index) of the block of the first chunk that starts at each
  // kAlignment bytes of it; written as the block is carved.
  std::uint8_t first_sizes_[kFirstChunk / kAlignment] = {};
  alignas(kAlignment) char first_[kFirstChunk] = {};
};

}  // namespace velmora

#endif  // VELMORA_CLI_BLOCK_POOL_H_
