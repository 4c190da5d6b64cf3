// SPDX-License-Identifier: MIT
#ifndef VELMORA_XML_DOCUMENT_LOADER_H_
#define VELMORA_XML_DOCUMENT_LOADER_H_

#include <cstddef>

class TiXmlDocument;

namespace velmora {

/// How loading a document ended.
enum class LoadOutcome {
  kLoaded,
  /// `path` is absent or empty, or names no regular file (a directory,
  /// FIFO, device or socket): nothing was opened.
  kNotRegularFile,
  /// The file could not be read, or memory ran out.
  kUnreadable,
  /// Elements nest deeper than `kNestingLimit`.
  kTooDeep,
  /// The parser did not accept the text.
  kNotXml,
};

/// Parses the file at `path` into `document` as TinyXML's LoadFile would:
/// read whole, line ends CR LF and CR taken as LF, the text ending at its
/// first zero byte, the encoding detected by the library. The file's size
/// goes to `*file_size` when it is given. Never throws.
LoadOutcome load_document(TiXmlDocument& document, const char* path,
                          std::size_t* file_size = nullptr);

}  // namespace velmora

#endif  // VELMORA_XML_DOCUMENT_LOADER_H_
