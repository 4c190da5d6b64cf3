// SPDX-License-Identifier: MIT
#ifndef VELMORA_XML_SHAPE_DIGEST_H_
#define VELMORA_XML_SHAPE_DIGEST_H_

#include <cstddef>
#include <cstdint>

namespace velmora {

/// A digest of a tree's shape: every element in document order with its
/// depth, name and attribute names.
class ShapeDigest {
 public:
  void element(int depth, const char* name, std::size_t length);
  void attribute(const char* name, std::size_t length);
  /// Any other part of a tree: a node of `kind`, or a value, with its text.
  void part(char kind, const char* text, std::size_t length);
  std::uint64_t value() const { return value_; }

 private:
  void mix(unsigned char byte);
  std::uint64_t value_ = 14695981039346656037ull;
};

}  // namespace velmora

#endif  // VELMORA_XML_SHAPE_DIGEST_H_
