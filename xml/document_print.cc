// SPDX-License-Identifier: MIT
#include "xml/document_print.h"

#include <tinyxml.h>

#include <cstring>

#include "xml/nesting_scan.h"

namespace velmora {

// Walked in document order without recursion.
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

bool DocumentPrint::make(const TiXmlDocument& document) {
  bytes_.reset();
  CaptureStream stream;
  // TinyXML ignores the results of its own writes; the stream keeps them.
  return stream.valid() && document.SaveFile(stream.get()) &&
         stream.finish(&bytes_);
}

bool text_reads_as(const char* text, std::size_t size, std::uint64_t shape) {
  // A zero byte would end the text early when it is read again.
  if (std::memchr(text, '\0', size) != nullptr) return false;
  const TextScan scan = scan_text(text, kNestingLimit);
  return scan.complete && scan.depth <= kNestingLimit && scan.shape == shape;
}

}  // namespace velmora
