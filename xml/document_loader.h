// SPDX-License-Identifier: MIT
#ifndef VELMORA_XML_DOCUMENT_LOADER_H_
#define VELMORA_XML_DOCUMENT_LOADER_H_

#include <tinyxml.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/read_file.h"
#include "xml/tinyxml_scan.h"

namespace velmora {

struct FileVersion;

/// How loading a document ended.
enum class LoadOutcome {
  kLoaded,
  /// `path` is absent or empty, or names no regular file (a folder,
  /// FIFO, device or socket): nothing was opened.
  kNotRegularFile,
  /// The file could not be read, or memory ran out.
  kUnreadable,
  /// Elements nest deeper than `kNestingLimit`, or than the stack holds.
  kTooDeep,
  /// An element has more than `kAttributeLimit` attributes.
  kTooWide,
  /// The parser did not accept the text.
  kNotXml,
  /// The parser would keep less than the file holds, so that a save would
  /// lose content: a zero byte before the end of the last top-level node,
  /// text after that node, or a processing instruction that it takes for a
  /// declaration.
  kDropsContent,
  /// The parser would read a value otherwise than a conforming XML reader
  /// does (`ValueChange`), so that a save would change what the file says.
  kChangesValue,
};

/// One thing that makes a load refuse a file, and where it is: lines and
/// columns count from 1 (columns in bytes, as the file holds them), 0 where
/// there is no place.
struct LoadFinding {
  LoadOutcome outcome = LoadOutcome::kLoaded;
  /// For kChangesValue.
  ValueChange change = ValueChange::kNone;
  int line = 0;
  int column = 0;
  /// What TinyXML itself said, for kNotXml; for kDropsContent, which
  /// content (below).
  std::string detail;
};

/// The contents that kDropsContent drops.
inline constexpr char kDropsZero[] = "zero byte";
inline constexpr char kDropsTail[] = "text after the root";
inline constexpr char kDropsDeclaration[] = "instruction read as a declaration";

/// Everything a load found, for a report: the outcome it gave comes first,
/// then every other value that would change. Asking for it costs nothing
/// when it is not asked for.
struct LoadReport {
  std::vector<LoadFinding> findings;
};

/// Parses the file at `path` into `document` as TinyXML's LoadFile would:
/// read whole, line ends CR LF and CR taken as LF, the encoding detected by
/// the library; but only where the tree then holds all of the file. Zeros
/// after the end of the last top-level node, up to the end of the file
/// (what a cut or a power loss leaves of blanks), are read as blanks; the
/// file itself is never written here. The version
/// of the file that was read goes to `*version` when it is given. With
/// `parsed`, the text parsed (then a zero byte and `kTextPadding` more) goes
/// there when it is the file's bytes as they are (no CR turned into LF, no
/// zero into a blank);
/// otherwise it is left empty. With `report`, what made it refuse the
/// file, with places. Never throws.
LoadOutcome load_document(TiXmlDocument& document, const char* path,
                          FileVersion* version = nullptr,
                          FileText* parsed = nullptr,
                          LoadReport* report = nullptr);

/// Turns CR LF and a lone CR in the zero-terminated `text` into LF, as
/// TinyXML's LoadFile does before it parses; the new length.
std::size_t normalize_line_ends(char* text);

}  // namespace velmora

#endif  // VELMORA_XML_DOCUMENT_LOADER_H_
