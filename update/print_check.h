#ifndef VELMORA_UPDATE_PRINT_CHECK_H_
#define VELMORA_UPDATE_PRINT_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "update/unique_stream.h"

class TiXmlDocument;

/// Prints `document` to `stream` as TinyXML's SaveFile does, then closes
/// the stream. True only when every write, the flush and the close went
/// through.
bool zeph_print_to_stream(const TiXmlDocument& document, UniqueStream& stream);

/// A document as its SaveFile writes it, byte-order mark included, held in
/// memory.
class DocumentPrint {
 public:
  /// Prints `document`, making room for `expected` bytes first; false when
  /// memory runs out.
  bool make(const TiXmlDocument& document, std::size_t expected);
  /// The bytes, followed by a zero byte.
  const char* data() const { return bytes_.c_str(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

/// A digest of the shape of `document`'s tree: its elements in document
/// order with their depths, names and attribute names.
std::uint64_t zeph_tree_shape(const TiXmlDocument& document);

/// Whether `text`, `size` bytes and a zero byte, reads back as a tree of
/// `shape`: TinyXML would parse it to its end without failing and build the
/// same elements. TinyXML's print does not always do so (a value ending in a
/// partial UTF-8 sequence swallows its closing quote when read again, a quote
/// in a declaration's value ends it), and a file that holds such a print
/// would no longer load as it was.
bool zeph_text_reads_as(const char* text, std::size_t size,
                        std::uint64_t shape);

#endif  // VELMORA_UPDATE_PRINT_CHECK_H_
