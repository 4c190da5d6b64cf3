#ifndef VELMORA_CONFIG_NESTING_SCAN_H_
#define VELMORA_CONFIG_NESTING_SCAN_H_

#include <cstddef>

/// The deepest nesting of elements that a document may have. TinyXML parses,
/// prints and frees a tree by recursion, one level of the stack per level of
/// the tree, so a deeper document would overflow the stack.
inline constexpr int kNestingLimit = 1000;

/// Zero bytes that must follow the terminating zero byte of a text given to
/// the scan or to TinyXML's parser: both may step up to three bytes past the
/// end of the text on a truncated UTF-8 sequence.
inline constexpr std::size_t kTextPadding = 8;

/// The deepest nesting of elements that TinyXML's parser reaches in `text`,
/// a top-level element counting 1, or `limit` + 1 as soon as the nesting
/// passes `limit`. Without recursion: the scan follows the parser's reading
/// of every construct (comments, CDATA sections, declarations and the
/// encoding they name, `<!...>` markup, quoted values, entities, UTF-8
/// sequences) and stops where the parser stops. Where the parser would fail,
/// the result may exceed the depth of the tree it built, never fall below it.
int zeph_nesting_depth(const char* text, int limit);

#endif  // VELMORA_CONFIG_NESTING_SCAN_H_
