// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_PAGES_H_
#define VELMORA_PLATFORM_PAGES_H_

#include <cstddef>

namespace velmora {

/// `size` bytes of zeroed memory in pages of their own; null when there is
/// none. Given back whole by `free_pages`. One for each platform.
void* allocate_pages(std::size_t size);
void free_pages(void* pages, std::size_t size);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_PAGES_H_
