#include "update/print_check.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/nesting_scan.h"

namespace {

// The shape of the tree in memory, walked in document order without
// recursion, digested as the scan digests a text.
std::uint64_t tree_shape(const TiXmlDocument& document) {
  ShapeDigest shape;
  int depth = 0;  // of `node`'s parent
  const TiXmlNode* node = document.FirstChild();
  while (node != nullptr) {
    const TiXmlElement* element = node->ToElement();
    if (element != nullptr) {
      shape.element(depth + 1, element->Value(), std::strlen(element->Value()));
      for (const TiXmlAttribute* attribute = element->FirstAttribute();
           attribute != nullptr; attribute = attribute->Next()) {
        shape.attribute(attribute->Name(), std::strlen(attribute->Name()));
      }
      if (element->FirstChild() != nullptr) {
        node = element->FirstChild();
        ++depth;
        continue;
      }
    }
    while (node->NextSibling() == nullptr && depth > 0) {
      node = node->Parent();
      --depth;
    }
    node = node->NextSibling();
  }
  return shape.value();
}

}  // namespace

DocumentPrint::~DocumentPrint() { std::free(bytes_); }

bool DocumentPrint::make(const TiXmlDocument& document) {
  std::free(bytes_);
  bytes_ = nullptr;
  size_ = 0;
  FILE* stream = open_memstream(&bytes_, &size_);
  if (stream == nullptr) return false;
  const bool written = document.SaveFile(stream);
  return std::fclose(stream) == 0 && written;
}

bool zeph_print_reads_back(const TiXmlDocument& document,
                           const DocumentPrint& printed) {
  // A zero byte would end the text early when it is read again.
  if (std::memchr(printed.data(), '\0', printed.size()) != nullptr) return false;
  const TextScan scan = zeph_scan_text(printed.data(), kNestingLimit);
  return scan.complete && scan.depth <= kNestingLimit &&
         scan.shape == tree_shape(document);
}
