#ifndef VELMORA_UPDATE_PRINT_CHECK_H_
#define VELMORA_UPDATE_PRINT_CHECK_H_

#include <cstddef>

class TiXmlDocument;

/// A document as its SaveFile writes it, byte-order mark included, held in
/// memory.
class DocumentPrint {
 public:
  DocumentPrint() = default;
  DocumentPrint(const DocumentPrint&) = delete;
  DocumentPrint& operator=(const DocumentPrint&) = delete;
  ~DocumentPrint();

  /// Prints `document`; false when memory runs out.
  bool make(const TiXmlDocument& document);
  /// The bytes, followed by a zero byte.
  const char* data() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

/// Whether `printed`, a print of `document`, reads back as the same tree:
/// parsed to its end without failing, and holding the same elements at the
/// same depths, with the same names and attribute names. TinyXML's print does
/// not always do so (a value ending in a partial UTF-8 sequence swallows its
/// closing quote when read again, a quote in a declaration's value ends it),
/// and a file written from such a print would no longer load.
bool zeph_print_reads_back(const TiXmlDocument& document,
                           const DocumentPrint& printed);

#endif  // VELMORA_UPDATE_PRINT_CHECK_H_
