// SPDX-License-Identifier: MIT
#ifndef VELMORA_XML_TREE_HASH_H_
#define VELMORA_XML_TREE_HASH_H_

#include <cstddef>
#include <cstdint>

namespace velmora {

/// A running hash (FNV-1a) of the parts of a tree it is given in document
/// order: elements with their depths and names, attribute names, and any
/// other part, a value or a text, with its kind. What it digests, the shape
/// alone or the contents too, is up to the caller.
class TreeHash {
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

#endif  // VELMORA_XML_TREE_HASH_H_
