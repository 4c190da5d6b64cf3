// SPDX-License-Identifier: MIT
#ifndef VELMORA_XML_NESTING_SCAN_H_
#define VELMORA_XML_NESTING_SCAN_H_

#include <cstddef>
#include <cstdint>

namespace velmora {

/// The deepest nesting of elements that a document may have. TinyXML parses,
/// prints and frees a tree by recursion, one level of the stack per level of
/// the tree, so a deeper document would overflow the stack.
inline constexpr int kNestingLimit = 1000;

/// Stack that one level of nesting may take, with room to spare: TinyXML's
/// parse, print and teardown together take about a quarter of it.
inline constexpr std::size_t kStackPerLevel = 1024;
/// Stack kept for everything but the levels of the tree.
inline constexpr std::size_t kStackBase = std::size_t{64} * 1024;
/// Stack that the whole nesting limit takes.
inline constexpr std::size_t kStackForNestingLimit =
    kStackBase + kStackPerLevel * kNestingLimit;

/// The nesting limit for a stack of `stack_room` bytes: `kNestingLimit`, or
/// fewer levels when the stack cannot hold that many.
int nesting_limit_for(std::size_t stack_room);

/// The most attributes that one element may have. TinyXML looks for every
/// attribute among those before it, so an element of a hundred thousand
/// attributes would take minutes to parse.
inline constexpr int kAttributeLimit = 1000;

/// Zero bytes that must follow the terminating zero byte of a text given to
/// TinyXML's parser, which may step up to three bytes past the end of the
/// text on a truncated UTF-8 sequence. The scan below needs none.
inline constexpr std::size_t kTextPadding = 8;

/// The deepest nesting of elements that TinyXML's parser reaches in `text`,
/// a top-level element counting 1, or `limit` + 1 as soon as the nesting
/// passes `limit`. Without recursion: the scan follows the parser's reading
/// of every construct (comments, CDATA sections, declarations and the
/// encoding they name, `<!...>` markup, quoted values, entities, UTF-8
/// sequences) and stops where the parser stops. Where the parser would fail,
/// the result may exceed the depth of the tree it built, never fall below it.
int nesting_depth(const char* text, int limit);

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

/// What the scan of a text found.
struct TextScan {
  /// As `nesting_depth` gives it.
  int depth = 0;
  /// The most attributes on one element, or the attribute limit + 1 as soon
  /// as an element has more.
  int widest = 0;
  /// The parser would read the text to its end with every element closed.
  bool complete = false;
  /// A processing instruction whose target begins with "xml" (such as
  /// xml-stylesheet), which the parser takes for a declaration and keeps
  /// only the version, encoding and standalone fields of.
  bool instruction_read_as_declaration = false;
  /// The shape of the tree that the parser would build; for a complete text
  /// within the limit.
  std::uint64_t shape = 0;
};

/// Scans `text` like `nesting_depth`, and also digests the shape; elements
/// may have any number of attributes.
TextScan scan_text(const char* text, int limit);

/// Scans `text` for its depth and its widest element only, stopping at the
/// first element of more than `kAttributeLimit` attributes.
TextScan measure_text(const char* text, int limit);

}  // namespace velmora

#endif  // VELMORA_XML_NESTING_SCAN_H_
