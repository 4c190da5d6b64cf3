#include "update/print_check.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "config/nesting_scan.h"

// Walked in document order without recursion.
std::uint64_t zeph_tree_shape(const TiXmlDocument& document) {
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

bool DocumentPrint::make(const TiXmlDocument& document, std::size_t expected) {
  bytes_.clear();
  // A little more than the old file, since the print is seldom much longer;
  // growing by doubling would hold up to twice the print at once.
  bytes_.reserve(expected + expected / 8 + 4096);
  cookie_io_functions_t append{};
  append.write = [](void* cookie, const char* data,
                    std::size_t size) -> ssize_t {
    try {
      static_cast<std::string*>(cookie)->append(data, size);
    } catch (const std::exception&) {
      return -1;
    }
    return static_cast<ssize_t>(size);
  };
  UniqueStream stream(fopencookie(&bytes_, "w", append));
  return stream.valid() && zeph_print_to_stream(document, stream);
}

bool zeph_print_to_stream(const TiXmlDocument& document, UniqueStream& stream) {
  // TinyXML ignores the results of its writes; a failed one leaves the
  // stream's error flag set.
  const bool written = document.SaveFile(stream.get()) &&
                       std::fflush(stream.get()) == 0 &&
                       std::ferror(stream.get()) == 0;
  return stream.close() && written;
}

bool zeph_text_reads_as(const char* text, std::size_t size,
                        std::uint64_t shape) {
  // A zero byte would end the text early when it is read again.
  if (std::memchr(text, '\0', size) != nullptr) return false;
  const TextScan scan = zeph_scan_text(text, kNestingLimit);
  return scan.complete && scan.depth <= kNestingLimit && scan.shape == shape;
}
