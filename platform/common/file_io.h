// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_FILE_IO_H_
#define VELMORA_PLATFORM_COMMON_FILE_IO_H_

// The write loop, written once over each half's one call.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmora {

/// Writes at most `size` bytes of `data` at `offset`: the count written,
/// 0 or negative when nothing went in (an interruption already retried).
using WriteSome = std::function<std::int64_t(const char* data, std::size_t size,
                                             std::uint64_t offset)>;

/// Calls `write` until all `size` bytes of `data` are in at `offset`.
/// False on the first call that writes nothing; `*written`, when given,
/// gets how many bytes went in before it.
bool write_all_at(const WriteSome& write, const char* data, std::size_t size,
                  std::uint64_t offset, std::size_t* written = nullptr);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_FILE_IO_H_
