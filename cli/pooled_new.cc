// SPDX-License-Identifier: MIT
// The utility's own operator new and delete: small blocks from a
// `BlockPool`, the rest from the system's allocator. TinyXML makes a tree
// of a node, an attribute or a string at a time, and the system's
// allocator spends a tenth of a large run on them and on its headers.
// Linked into the utility alone, and not where the sanitizers must see
// every allocation. The utility runs on one thread.

#include <cstdlib>
#include <new>

#include "cli/block_pool.h"

namespace {

// Made on first use and never destroyed: static destructors that run at
// exit still free blocks into it.
velmora::BlockPool& process_pool() {
  alignas(velmora::BlockPool) static unsigned char
      storage[sizeof(velmora::BlockPool)];
  static velmora::BlockPool* const pool = new (storage) velmora::BlockPool;
  return *pool;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = process_pool().allocate(size)) return block;
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* block) noexcept {
  if (block != nullptr && !process_pool().release(block)) std::free(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
  operator delete(block);
}
