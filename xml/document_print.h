// SPDX-License-Identifier: MIT
#ifndef VELMORA_XML_DOCUMENT_PRINT_H_
#define VELMORA_XML_DOCUMENT_PRINT_H_

#include <cstddef>
#include <cstdint>

#include "platform/capture_stream.h"

class TiXmlDocument;

namespace velmora {

/// A document as its SaveFile writes it to a file opened in text mode,
/// byte-order mark included, held in memory.
class DocumentPrint {
 public:
  /// Prints `document`, with a capacity for a print a little longer than
  /// `expected` bytes first (more when it turns out longer still); `beside`
  /// is the path of the file it is for, as `CaptureStream` takes it. False
  /// when memory runs out or a write fails.
  bool make(const TiXmlDocument& document, std::size_t expected,
            const char* beside = nullptr);
  /// The bytes, followed by a zero byte.
  const char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  CapturedBytes bytes_;
};

/// What a print of a tree is checked against (see `reads_back_as`).
struct TreeDigest {
  /// Every text and value surely prints as something that reads back as it
  /// is (as nearly all do), told from the tree alone. A tree that TinyXML
  /// parsed, and that has had attributes set since, then prints as a text
  /// that reads back as the same tree, which need not be read again.
  bool plain = false;
  /// The most attributes on one element.
  int widest = 0;
  /// Its elements in document order with their depths, names and attribute
  /// names; made only when the tree is not plain.
  std::uint64_t shape = 0;
  /// Every node with its kind, place and text, every attribute with its
  /// value; made only when the tree is not plain.
  std::uint64_t contents = 0;
};

/// The digest of `document`: its shape and contents only when it is not
/// plain, for only then is its print read again.
TreeDigest digest_of(const TiXmlDocument& document);

/// The digest of `document` with its shape and contents whether it is plain
/// or not, and `plain` false: its print is read again.
TreeDigest full_digest_of(const TiXmlDocument& document);

/// Whether `text`, `size` bytes and a zero byte, the print of a tree that
/// TinyXML parsed, reads back as the tree of `tree`: TinyXML would parse it
/// to its end without failing and build the same nodes with the same texts
/// and values, no element of more attributes than the loader accepts.
/// TinyXML's print does not always do so (a value ending in a partial UTF-8
/// sequence swallows its closing quote when read again, a quote in a
/// declaration's value ends it, a stray UTF-8 lead byte takes the "&" of an
/// entity with it, blanks at the edges of a text are dropped), and a file
/// that holds such a print would no longer load as it was, or would change
/// at every save.
///
/// A plain tree is told from the tree alone, without reading its print
/// again, which would cost a second parse. Any other print is scanned,
/// which tells that parsing it is safe, and its shape compared, then parsed
/// and its contents compared.
bool reads_back_as(const char* text, std::size_t size, const TreeDigest& tree);

}  // namespace velmora

#endif  // VELMORA_XML_DOCUMENT_PRINT_H_
