// SPDX-License-Identifier: MIT
// The single-byte character sets glibc describes, by every name it gives
// them, each with the bytes that stand for themselves in it (byte B read as
// U+00BB). The table (xml/encoding_table.cc) is generated from glibc's
// charmaps by scripts/generate-encodings.
#ifndef VELMORA_XML_ENCODING_TABLE_H_
#define VELMORA_XML_ENCODING_TABLE_H_

#include <cstddef>
#include <cstdint>

namespace velmora {

/// A set of bytes, one bit a byte.
struct SelfBytes {
  std::uint64_t bits[4];
  constexpr bool has(unsigned byte) const {
    return byte < 256 && ((bits[byte / 64] >> (byte % 64)) & 1) != 0;
  }
};

/// Offsets and indices, not pointers, which a position-independent binary
/// would relocate one by one at every start.
struct EncodingName {
  /// Where the name, in lower case, begins in `kEncodingNameText`, and its
  /// length.
  std::uint16_t name;
  std::uint8_t length;
  /// Of its bytes in `kEncodingSets`.
  std::uint8_t set;
};

extern const SelfBytes kEncodingSets[];
/// The names, one after another.
extern const char kEncodingNameText[];
/// Sorted by name, bytes taken as unsigned.
extern const EncodingName kEncodingNames[];
extern const std::size_t kEncodingNameCount;

}  // namespace velmora

#endif  // VELMORA_XML_ENCODING_TABLE_H_
