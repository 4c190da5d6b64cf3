// SPDX-License-Identifier: MIT
#include "xml/document_print.h"

#include <tinyxml.h>

#include <cstdint>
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

bool DocumentPrint::make(const TiXmlDocument& document, std::size_t expected) {
  // A print is seldom much longer than the file it came from; a compact
  // file can print at twice its size or more, and then takes another round.
  if (expected > SIZE_MAX / 4) return false;
  std::size_t room = expected + expected / 4 + std::size_t{64} * 1024;
  for (;;) {
    CaptureStream stream(room);
    if (!stream.valid()) return false;
    // TinyXML ignores the results of its own writes; the stream keeps them.
    document.SaveFile(stream.get());
    switch (stream.finish(&bytes_)) {
      case CaptureOutcome::kDone:
        return true;
      case CaptureOutcome::kFailed:
        return false;
      case CaptureOutcome::kFull:
        if (room > SIZE_MAX / 4) return false;
        room *= 2;
        break;
    }
  }
}

bool text_reads_as(const char* text, std::size_t size, std::uint64_t shape) {
  // A zero byte would end the text early when it is read again.
  if (std::memchr(text, '\0', size) != nullptr) return false;
  const TextScan scan = scan_text(text, kNestingLimit);
  return scan.complete && scan.depth <= kNestingLimit && scan.shape == shape;
}

}  // namespace velmora
