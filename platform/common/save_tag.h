// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_SAVE_TAG_H_
#define VELMORA_PLATFORM_COMMON_SAVE_TAG_H_

// What the name of a save's new file records, so that a later run can tell
// its own file for a given name, and tell that it holds all the bytes the
// save meant it to: a hash of the file's name in its directory and a hash
// of the new bytes with their count. The name itself could be too long to
// go into another name.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

/// Where a hash of no bytes starts.
constexpr std::uint64_t kHashStart = 0xcbf29ce484222325u;

/// FNV-1a over `size` bytes at `data`, continuing from `hash`.
inline std::uint64_t hash_bytes(const void* data, std::size_t size,
                                std::uint64_t hash = kHashStart) {
  const auto* byte = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ byte[i]) * 0x100000001b3u;
  }
  return hash;
}

/// The hash of the bytes and of their count.
inline std::uint64_t hash_contents(const char* data, std::size_t size) {
  const std::uint64_t count = size;
  return hash_bytes(data, size, hash_bytes(&count, sizeof count));
}

/// `value` as sixteen lowercase hexadecimal digits.
inline std::string hex16(std::uint64_t value) {
  std::string digits(16, '0');
  for (int i = 15; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 0xFu];
    value >>= 4;
  }
  return digits;
}

/// The part of a new file's name after ".velmora-" that names what it is
/// for: the hash of the name, a dash, the hash of the contents.
inline std::string save_tag(std::uint64_t name_hash,
                            std::uint64_t contents_hash) {
  return hex16(name_hash) + "-" + hex16(contents_hash);
}

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_SAVE_TAG_H_
