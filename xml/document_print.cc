// SPDX-License-Identifier: MIT
#include "xml/document_print.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "xml/document_loader.h"
#include "xml/nesting_scan.h"

namespace velmora {

namespace {

void part(ShapeDigest* digest, char kind, const std::string& text) {
  digest->part(kind, text.data(), text.size());
}

void part(ShapeDigest* digest, char kind, const char* text) {
  digest->part(kind, text, std::strlen(text));
}

// Every node but the document itself, in document order, without
// recursion; with `values`, everything the print holds.
std::uint64_t digest_tree(const TiXmlDocument& document, bool values) {
  ShapeDigest digest;
  int depth = 0;  // of `node`'s parent
  const TiXmlNode* node = document.FirstChild();
  while (node != nullptr) {
    const TiXmlElement* element = node->ToElement();
    if (element != nullptr) {
      digest.element(depth + 1, element->Value(),
                     std::strlen(element->Value()));
      for (const TiXmlAttribute* attribute = element->FirstAttribute();
           attribute != nullptr; attribute = attribute->Next()) {
        digest.attribute(attribute->Name(), std::strlen(attribute->Name()));
        if (values) part(&digest, '"', attribute->ValueStr());
      }
    } else if (values) {
      // The depth is the element's before it: nodes of other kinds are
      // told apart by the element they follow and their kind.
      if (const TiXmlText* text = node->ToText()) {
        part(&digest, text->CDATA() ? '[' : 't', text->ValueStr());
      } else if (const TiXmlDeclaration* declaration = node->ToDeclaration()) {
        part(&digest, '?', declaration->Version());
        part(&digest, 'e', declaration->Encoding());
        part(&digest, 's', declaration->Standalone());
      } else {
        part(&digest, node->ToComment() != nullptr ? '!' : 'u',
             node->ValueStr());
      }
      part(&digest, '#', std::to_string(depth));
    }
    if (node->FirstChild() != nullptr) {
      node = node->FirstChild();
      ++depth;
      continue;
    }
    while (node->NextSibling() == nullptr && depth > 0) {
      node = node->Parent();
      --depth;
      if (values) part(&digest, '/', "");
    }
    node = node->NextSibling();
  }
  return digest.value();
}

}  // namespace

TreeDigest digest_of(const TiXmlDocument& document) {
  return {digest_tree(document, false), digest_tree(document, true)};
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

bool text_reads_as(const char* text, std::size_t size, const TreeDigest& tree) {
  // A zero byte would end the text early when it is read again.
  if (std::memchr(text, '\0', size) != nullptr) return false;
  // The scan first: it is cheap, and it tells that parsing the text is
  // safe (no nesting past the limit).
  const TextScan scan = scan_text(text, kNestingLimit);
  if (!scan.complete || scan.depth > kNestingLimit ||
      scan.shape != tree.shape || scan.widest > kAttributeLimit) {
    return false;
  }
  // Then every text and value, as the parser reads them from a file: line
  // ends in the text-file convention of a system that has one read as LF.
  std::string normalized;
  if (std::memchr(text, '\r', size) != nullptr) {
    normalized.assign(text, size);
    normalized.resize(normalize_line_ends(&normalized[0]));
    text = normalized.c_str();
  }
  TiXmlDocument again;
  const char* end = again.Parse(text, nullptr, TIXML_ENCODING_UNKNOWN);
  return !again.Error() && (end == nullptr || *end == '\0') &&
         digest_tree(again, true) == tree.contents;
}

}  // namespace velmora
