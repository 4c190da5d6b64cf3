// SPDX-License-Identifier: MIT
// A model of how TinyXML 2.6.2 (Debian's, built with TIXML_USE_STL) reads a
// text, run before the library parses it. The library parses, prints and
// frees by recursion and compares each attribute with every one before it,
// so a deep or wide document would overflow the stack or take minutes:
// those must be refused before the library sees them, which a second parse
// cannot do. The scan keeps no tree and no recursion, so any text is safe
// to scan. It must follow the library's reading exactly (where it stops,
// what it takes for a declaration, its encoding), so a new TinyXML version
// means checking it again: the tests compare it with the library's own
// trees.
#ifndef VELMORA_XML_TINYXML_SCAN_H_
#define VELMORA_XML_TINYXML_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xml/tree_limits.h"

namespace velmora {

/// Zero bytes that must follow the terminating zero byte of a text given to
/// TinyXML's parser, which may step up to three bytes past the end of the
/// text on a truncated UTF-8 sequence. The scan below needs none.
inline constexpr std::size_t kTextPadding = 8;

/// Where TinyXML's reading would not keep a value as a conforming XML reader
/// reads it, so that a save would change what the file says.
enum class ValueChange {
  kNone,
  /// A character reference that the parser cannot hold as that character
  /// in the encoding in effect (it keeps only the low byte outside UTF-8,
  /// and writes UTF-8 in a file that names UTF-8 otherwise than XML
  /// readers do), or one that names no character (0, a surrogate, past
  /// 0x10FFFF).
  kReference,
  /// An "&" that begins neither one of the five predefined entities nor a
  /// complete character reference: the parser drops it.
  kEntity,
  /// A tab or line end written inside an attribute value: a conforming
  /// reader reads a space, the parser keeps it and the print writes it as a
  /// character reference.
  kBreakInValue,
  /// Character data running on across a comment, an instruction or a CDATA
  /// section with no blank at the seam: the print puts each on a line of
  /// its own, which inserts a blank there.
  kTextSplit,
  /// In UTF-8, a U+FEFF (or a U+FFFE or U+FFFF) where character data
  /// begins: the parser skips it as a blank.
  kMarkAsBlank,
  /// A processing instruction whose data holds ">" (or that never ends):
  /// the parser ends it at that ">" and reads the rest as character data.
  kInstructionCut,
  /// A UTF-8 byte-order mark, then a declaration of another encoding: the
  /// parser follows the mark, other readers the declaration.
  kMarkAgainstDeclaration,
  /// A space written as a reference where a text begins or ends, or beside
  /// another blank, or in UTF-8 a U+FEFF so written where a text begins:
  /// the parser keeps the character and prints it as itself, and its own
  /// re-read drops it.
  kEdgeReference,
  /// A double quote inside a field of the declaration quoted with single
  /// quotes: the print writes the field between double quotes as it is.
  kQuoteInDeclaration,
  /// An entity or character reference inside the declaration: the print
  /// writes the character it stands for in its place.
  kEntityInDeclaration,
};

/// A short, stable name of `change` ("reference", "text-split", ...; "none"
/// for kNone), for reports.
const char* value_change_name(ValueChange change);

/// What the scan of a text found.
struct TextScan {
  /// The deepest nesting of elements that TinyXML's parser reaches, a
  /// top-level element counting 1, or the limit + 1 as soon as the nesting
  /// passes it. Where the parser would fail, it may exceed the depth of the
  /// tree it built, never fall below it (an element of too many attributes
  /// apart, which ends the scan).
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
  /// A comment or other markup that the end of the text closes in place of
  /// its own end ("-->", ">"), which the parser accepts.
  bool unclosed_at_end = false;
  /// The first value that the parser would change, which the loader
  /// refuses.
  ValueChange change = ValueChange::kNone;
  /// The shape of the tree that the parser would build; for a complete text
  /// within the limit, and only when asked for.
  std::uint64_t shape = 0;
  /// Where, in the text scanned: the first instruction taken for a
  /// declaration (its "<"), and where the reading stops short of a
  /// complete text (the node it fails on, the first byte that no node
  /// begins with, or an element left open); null where there is none.
  /// Where values change is in the findings, when asked for.
  const char* declaration_at = nullptr;
  const char* stop = nullptr;
};

/// A value that would change, and where it is.
struct ScanFinding {
  ValueChange change;
  const char* at;
};

/// Whether a scan hashes the shape of the tree: the check of a print
/// compares it, the loader has no use for it.
enum class ScanShape { kSkip, kHash };

/// Scans `text` as TinyXML's parser reads it, without recursion: the scan
/// follows the parser's reading of every construct (comments, CDATA
/// sections, declarations and the encoding they name, `<!...>` markup,
/// quoted values, entities, UTF-8 sequences), notes the first value that
/// it would change, and stops where the parser stops, as soon as the
/// nesting passes `limit`, or at the first element of more than
/// `kAttributeLimit` attributes. The loader and the check of a
/// print share this one scan; the shape is hashed only when asked for, as
/// the loader has no use for it.
/// With `findings`, every value that would change goes there as well, in
/// the order read, for a report; the loader needs only the first.
TextScan scan_text(const char* text, int limit,
                   ScanShape shape = ScanShape::kSkip,
                   std::vector<ScanFinding>* findings = nullptr);

}  // namespace velmora

#endif  // VELMORA_XML_TINYXML_SCAN_H_
