// SPDX-License-Identifier: MIT
// The pool behind the utility's operator new: blocks that never overlap,
// aligned as the system's allocator aligns them, taken again once freed
// (by a request of their own size), and told apart from blocks that are
// not the pool's; the first ones from a chunk inside the pool, of every
// size at once, the rest from spans of one size each.

#include "cli/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace velmora {
namespace {

struct Block {
  unsigned char* bytes;
  std::size_t size;
  unsigned char mark;
};

// Fills `block` with its mark, to see later that nothing wrote over it.
void fill(const Block& block) {
  std::memset(block.bytes, block.mark, block.size);
}

bool intact(const Block& block) {
  for (std::size_t i = 0; i < block.size; ++i) {
    if (block.bytes[i] != block.mark) return false;
  }
  return true;
}

class BlockPoolTest : public ::testing::Test {
 protected:
  std::unique_ptr<BlockPool> pool_ = std::make_unique<BlockPool>();

  Block take(std::size_t size, unsigned char mark) {
    auto* bytes = static_cast<unsigned char*>(pool_->allocate(size));
    EXPECT_NE(bytes, nullptr) << size;
    const Block block{bytes, size, mark};
    if (bytes != nullptr) fill(block);
    return block;
  }
};

TEST_F(BlockPoolTest, GivesAlignedBlocksOfEverySizeThatNeverOverlap) {
  std::vector<Block> blocks;
  // Several of each size: more than a span of the smallest, and spans of
  // many sizes from one batch.
  for (int round = 0; round < 8; ++round) {
    for (std::size_t size = 1; size <= BlockPool::kLargestBlock; ++size) {
      blocks.push_back(take(size, static_cast<unsigned char>(size + round)));
    }
  }
  for (const Block& block : blocks) {
    ASSERT_NE(block.bytes, nullptr);
    EXPECT_EQ(
        reinterpret_cast<std::uintptr_t>(block.bytes) % BlockPool::kAlignment,
        0u);
    EXPECT_TRUE(intact(block)) << block.size;
  }
  for (const Block& block : blocks) EXPECT_TRUE(pool_->release(block.bytes));
}

TEST_F(BlockPoolTest, RefusesWhatIsTooLargeAndGivesBlocksOfNoBytes) {
  EXPECT_EQ(pool_->allocate(BlockPool::kLargestBlock + 1), nullptr);
  // Each a block of its own, as operator new promises for size 0.
  const Block first = take(0, 1);
  const Block second = take(0, 2);
  ASSERT_NE(first.bytes, nullptr);
  ASSERT_NE(second.bytes, nullptr);
  EXPECT_NE(first.bytes, second.bytes);
  EXPECT_TRUE(pool_->release(first.bytes));
  EXPECT_TRUE(pool_->release(second.bytes));
}

// A freed block is whole again for whoever takes it next, and taking it
// writes over no block still held, of its size or another.
TEST_F(BlockPoolTest, AFreedBlockServesAgainWithoutTouchingTheOthers) {
  std::vector<Block> held;
  for (const std::size_t size : {97, 100, 112, 200}) {
    held.push_back(take(size, static_cast<unsigned char>(size)));
  }
  const Block freed = take(100, 1);
  ASSERT_TRUE(pool_->release(freed.bytes));
  unsigned char mark = 0xE0;
  for (const std::size_t size : {1, 97, 100, 112, 200}) {
    const Block again = take(size, ++mark);
    ASSERT_NE(again.bytes, nullptr);
    for (const Block& block : held) {
      EXPECT_NE(again.bytes, block.bytes);
      EXPECT_TRUE(intact(block)) << block.size << " after " << size;
    }
    held.push_back(again);
  }
  for (const Block& block : held) EXPECT_TRUE(pool_->release(block.bytes));
}

TEST_F(BlockPoolTest, TellsItsOwnBlocksFromOthers) {
  const std::unique_ptr<void, decltype(&std::free)> theirs(std::malloc(64),
                                                           &std::free);
  int on_stack = 0;
  EXPECT_FALSE(pool_->release(theirs.get()));
  EXPECT_FALSE(pool_->release(&on_stack));
  // Another pool's block is not this one's, though its span is near this
  // pool's own.
  const Block own = take(64, 1);
  const auto other = std::make_unique<BlockPool>();
  void* const block = other->allocate(64);
  EXPECT_FALSE(pool_->release(block));
  EXPECT_TRUE(other->release(block));
  EXPECT_TRUE(pool_->release(own.bytes));
}

// A tree's worth of nodes, freed and made again: many batches, every block
// whole, and the memory freed serving again instead of more.
TEST_F(BlockPoolTest, KeepsATreesWorthOfBlocksApartAndReusesThem) {
  std::vector<Block> blocks;
  for (int i = 0; i < 200000; ++i) {
    const std::size_t size = i % 3 == 0 ? 216 : (i % 3 == 1 ? 112 : 61);
    blocks.push_back(take(size, static_cast<unsigned char>(i)));
  }
  for (const Block& block : blocks) ASSERT_TRUE(intact(block));
  std::vector<unsigned char*> freed;
  for (std::size_t i = 0; i < blocks.size(); i += 2) {
    ASSERT_TRUE(pool_->release(blocks[i].bytes));
    freed.push_back(blocks[i].bytes);
  }
  std::sort(freed.begin(), freed.end());
  for (std::size_t i = 0; i < blocks.size(); i += 2) {
    auto* again = static_cast<unsigned char*>(pool_->allocate(blocks[i].size));
    EXPECT_TRUE(std::binary_search(freed.begin(), freed.end(), again));
  }
  for (std::size_t i = 1; i < blocks.size(); i += 2)
    EXPECT_TRUE(intact(blocks[i]));
}

// Blocks of many sizes carved side by side from the first chunk, then
// freed: each serves again for a request of its own size, and only for it.
TEST_F(BlockPoolTest, BlocksOfTheFirstChunkServeAgainForTheirOwnSize) {
  const std::vector<std::size_t> sizes{1, 17, 1000, 48, 100, 16, 1024, 33};
  std::vector<Block> blocks;
  for (int round = 0; round < 3; ++round) {
    for (const std::size_t size : sizes) {
      blocks.push_back(
          take(size, static_cast<unsigned char>(blocks.size() + 1)));
    }
  }
  const auto inside = [this](const void* block) {
    const auto* start = reinterpret_cast<const unsigned char*>(pool_.get());
    const auto* bytes = static_cast<const unsigned char*>(block);
    return bytes >= start && bytes < start + sizeof(BlockPool);
  };
  const auto size_class = [](std::size_t size) {
    return size == 0 ? 0 : (size - 1) / BlockPool::kAlignment;
  };
  // Every second block goes, of every size; the rest stay held.
  std::vector<Block> freed;
  std::vector<Block> held;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_TRUE(inside(blocks[i].bytes)) << blocks[i].size;
    if (i % 2 == 0) {
      ASSERT_TRUE(pool_->release(blocks[i].bytes));
      freed.push_back(blocks[i]);
    } else {
      held.push_back(blocks[i]);
    }
  }
  // Taken again in the other order: each is one freed of its size class.
  for (auto it = freed.rbegin(); it != freed.rend(); ++it) {
    const Block again = take(it->size, 0xA5);
    ASSERT_NE(again.bytes, nullptr);
    bool was_freed_of_its_size = false;
    for (const Block& block : freed) {
      was_freed_of_its_size |= block.bytes == again.bytes &&
                               size_class(block.size) == size_class(it->size);
    }
    EXPECT_TRUE(was_freed_of_its_size) << it->size;
    held.push_back(again);
  }
  for (const Block& block : held) {
    if (block.mark != 0xA5) {
      EXPECT_TRUE(intact(block)) << block.size;
    }
    EXPECT_TRUE(pool_->release(block.bytes));
  }
}

// Past the first chunk, requests go on to spans, whatever size comes when
// it runs short: no block runs past the chunk's end or over another.
TEST_F(BlockPoolTest, GoesOnToSpansWhereTheFirstChunkRunsShort) {
  const auto* start = reinterpret_cast<const unsigned char*>(pool_.get());
  const auto* end = start + sizeof(BlockPool);
  std::vector<Block> blocks;
  bool left_the_chunk = false;
  // Large blocks until one comes from a span; then small ones, which may
  // still fit in what the large one left, and more large ones.
  for (int i = 0; i < 400; ++i) {
    const std::size_t size =
        !left_the_chunk ? 1000 : (i % 2 == 0 ? 24 : BlockPool::kLargestBlock);
    const Block block = take(size, static_cast<unsigned char>(i + 1));
    ASSERT_NE(block.bytes, nullptr);
    const bool in = block.bytes >= start && block.bytes < end;
    if (in) {
      EXPECT_LE(block.bytes + block.size, end) << i;
    }
    if (!in) left_the_chunk = true;
    blocks.push_back(block);
  }
  ASSERT_TRUE(left_the_chunk);
  for (const Block& block : blocks) {
    EXPECT_TRUE(intact(block)) << block.size;
    EXPECT_TRUE(pool_->release(block.bytes));
  }
  // Both kinds serve again.
  for (const Block& block : blocks) {
    EXPECT_NE(pool_->allocate(block.size), nullptr) << block.size;
  }
}

}  // namespace
}  // namespace velmora
