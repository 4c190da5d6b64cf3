// SPDX-License-Identifier: MIT
#ifndef VELMORA_XML_TREE_LIMITS_H_
#define VELMORA_XML_TREE_LIMITS_H_

// The limits a document is held to before TinyXML parses it, and the stack
// they take.

#include <cstddef>

namespace velmora {

/// The deepest nesting of elements that a document may have. TinyXML parses,
/// prints and frees a tree by recursion, one level of the stack per level of
/// the tree, so a deeper document would overflow the stack.
inline constexpr int kNestingLimit = 1000;

/// Stack that one level of nesting may take, with a margin: TinyXML's
/// parse, print and teardown together take about a quarter of it.
inline constexpr std::size_t kStackPerLevel = 1024;
/// Stack kept for everything but the levels of the tree.
inline constexpr std::size_t kStackBase = std::size_t{64} * 1024;
/// Stack that the whole nesting limit takes.
inline constexpr std::size_t kStackForNestingLimit =
    kStackBase + kStackPerLevel * kNestingLimit;

/// The nesting limit for a stack of `stack_size` bytes: `kNestingLimit`, or
/// fewer levels when the stack cannot hold that many.
int nesting_limit_for(std::size_t stack_size);

/// The most attributes that one element may have. TinyXML looks for every
/// attribute among those before it, so an element of a hundred thousand
/// attributes would take minutes to parse.
inline constexpr int kAttributeLimit = 1000;

}  // namespace velmora

#endif  // VELMORA_XML_TREE_LIMITS_H_
