// SPDX-License-Identifier: MIT
// The utility's own operator new and delete: small blocks from a
// `BlockPool`, the rest from the system's allocator. TinyXML makes a tree
// of a node, an attribute or a string at a time, and the pool gives them
// without headers, merging or sorting (HACKING.md gives what it earns
// against glibc's allocator and Debian's mimalloc, which comes as a shared
// library only). Linked into the utility alone, and not where the
// sanitizers must see every allocation.
// The utility runs on one thread.

#include <cstdlib>
#include <new>

#include "cli/block_pool.h"

namespace {

// Never destroyed (static destructors that run at exit still free blocks
// into it), and initialised as a constant: no guard to check, ready before
// any static initialiser allocates, and all in zeroed pages, of which a
// run writes only those it uses.
union ProcessPool {
  constexpr ProcessPool() : pool() {}
  // Not defaulted, which a member with a destructor would make deleted:
  // this one leaves the pool alone.
  ~ProcessPool() {}  // NOLINT(modernize-use-equals-default)
  velmora::BlockPool pool;
};
ProcessPool process_pool;

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = process_pool.pool.allocate(size)) return block;
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* block) noexcept {
  if (block != nullptr && !process_pool.pool.release(block)) std::free(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
  operator delete(block);
}
