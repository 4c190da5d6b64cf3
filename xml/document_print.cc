// SPDX-License-Identifier: MIT
#include "xml/document_print.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "xml/document_loader.h"
#include "xml/tinyxml_scan.h"
#include "xml/tree_hash.h"

namespace velmora {

namespace {

void part(TreeHash* digest, char kind, const std::string& text) {
  digest->part(kind, text.data(), text.size());
}

void part(TreeHash* digest, char kind, const char* text) {
  digest->part(kind, text, std::strlen(text));
}

// Bytes that the parser takes as one character in UTF-8 mode.
int utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether `value`, an attribute's or (with `text`) a text node's, surely
// prints as something that reads back as it is: the printer escapes every
// ASCII character that needs it, so only what reading does on its own can
// change a value. In UTF-8 mode a lead byte takes the bytes after it,
// whatever they are (a printed entity or quote among them); a text loses
// blanks at its edges and runs of them, a byte-order mark at its start, and
// itself when it is blank. Taken as UTF-8 whatever the file's encoding,
// which only asks more of it.
bool prints_plainly(const std::string& value, bool text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  const std::size_t size = value.size();
  if (text && (size == 0 || is_space(bytes[0]) || is_space(bytes[size - 1]) ||
               bytes[0] == 0xEF)) {
    return false;
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] < 0x80) {
      if (text && bytes[i] == ' ' && bytes[i + 1] == ' ') return false;
      continue;
    }
    const auto length = static_cast<std::size_t>(utf8_length(bytes[i]));
    if (i + length > size) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if (bytes[i + k] < 0x80) return false;
    }
    i += length - 1;
  }
  return true;
}

// The declaration's fields as they usually are, which print in quotes that
// nothing in them can end.
bool prints_plainly(const char* field) {
  for (const char* c = field; *c != '\0'; ++c) {
    const auto u = static_cast<unsigned char>(*c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                       (u >= '0' && u <= '9') || u == '.' || u == '-' ||
                       u == '_' || u == ':';
    if (!plain) return false;
  }
  return true;
}

// Whether every value of `node`, an element or another node, prints plainly.
bool node_prints_plainly(const TiXmlNode& node) {
  if (const TiXmlElement* element = node.ToElement()) {
    for (const TiXmlAttribute* attribute = element->FirstAttribute();
         attribute != nullptr; attribute = attribute->Next()) {
      if (!prints_plainly(attribute->ValueStr(), false)) return false;
    }
    return true;
  }
  if (const TiXmlText* text = node.ToText()) {
    // A section is read back to its end mark, byte for byte.
    return text->CDATA() || prints_plainly(text->ValueStr(), true);
  }
  if (const TiXmlDeclaration* declaration = node.ToDeclaration()) {
    return prints_plainly(declaration->Version()) &&
           prints_plainly(declaration->Encoding()) &&
           prints_plainly(declaration->Standalone());
  }
  // Comments are read back byte for byte to their ends, which they cannot
  // hold. Other markup (a DOCTYPE, an instruction) the parser ends at its
  // first ">", which other readers need not: it is read back.
  return node.ToUnknown() == nullptr;
}

// What one walk of a tree gathers: with `shape` and `contents`, the digests
// that `TreeDigest` names; whether every value prints plainly, checked only
// while `plain` holds (false from the start leaves the check out); and the
// most attributes on one element.
struct TreeWalk {
  TreeHash* shape = nullptr;
  TreeHash* contents = nullptr;
  bool plain = true;
  int widest = 0;
};

// Every node but the document itself, in document order, without
// recursion.
void walk_tree(const TiXmlDocument& document, TreeWalk* walk) {
  TreeHash* const shape = walk->shape;
  TreeHash* const contents = walk->contents;
  int depth = 0;  // of `node`'s parent
  const TiXmlNode* node = document.FirstChild();
  while (node != nullptr) {
    if (walk->plain && !node_prints_plainly(*node)) walk->plain = false;
    const TiXmlElement* element = node->ToElement();
    if (element != nullptr) {
      const std::size_t length = std::strlen(element->Value());
      if (shape != nullptr) shape->element(depth + 1, element->Value(), length);
      if (contents != nullptr)
        contents->element(depth + 1, element->Value(), length);
      int attributes = 0;
      for (const TiXmlAttribute* attribute = element->FirstAttribute();
           attribute != nullptr; attribute = attribute->Next()) {
        ++attributes;
        if (shape == nullptr && contents == nullptr) continue;
        const std::size_t name_length = std::strlen(attribute->Name());
        if (shape != nullptr) shape->attribute(attribute->Name(), name_length);
        if (contents != nullptr) {
          contents->attribute(attribute->Name(), name_length);
          part(contents, '"', attribute->ValueStr());
        }
      }
      if (attributes > walk->widest) walk->widest = attributes;
    } else if (contents != nullptr) {
      // The depth is the element's before it: nodes of other kinds are
      // told apart by the element they follow and their kind.
      if (const TiXmlText* text = node->ToText()) {
        part(contents, text->CDATA() ? '[' : 't', text->ValueStr());
      } else if (const TiXmlDeclaration* declaration = node->ToDeclaration()) {
        part(contents, '?', declaration->Version());
        part(contents, 'e', declaration->Encoding());
        part(contents, 's', declaration->Standalone());
      } else {
        part(contents, node->ToComment() != nullptr ? '!' : 'u',
             node->ValueStr());
      }
      part(contents, '#', std::to_string(depth));
    }
    if (node->FirstChild() != nullptr) {
      node = node->FirstChild();
      ++depth;
      continue;
    }
    while (node->NextSibling() == nullptr && depth > 0) {
      node = node->Parent();
      --depth;
      if (contents != nullptr) part(contents, '/', "");
    }
    node = node->NextSibling();
  }
}

}  // namespace

TreeDigest full_digest_of(const TiXmlDocument& document) {
  TreeHash shape;
  TreeHash contents;
  TreeWalk walk;
  walk.shape = &shape;
  walk.contents = &contents;
  walk.plain = false;  // not asked
  walk_tree(document, &walk);
  TreeDigest digest;
  digest.widest = walk.widest;
  digest.shape = shape.value();
  digest.contents = contents.value();
  return digest;
}

TreeDigest digest_of(const TiXmlDocument& document) {
  TreeWalk walk;
  walk_tree(document, &walk);
  if (!walk.plain) return full_digest_of(document);
  TreeDigest digest;
  digest.plain = true;
  digest.widest = walk.widest;
  return digest;
}

bool DocumentPrint::make(const TiXmlDocument& document, std::size_t expected,
                         const char* beside) {
  // A print is seldom much longer than the file it came from: a quarter
  // more and 64 KiB, pages never written costing nothing. A compact file
  // can print at twice its size or more, and then takes another round.
  constexpr std::size_t kSlack = std::size_t{64} * 1024;
  if (expected > SIZE_MAX / 4) return false;
  std::size_t capacity = expected + expected / 4 + kSlack;
  for (;;) {
    CaptureStream stream(capacity, beside);
    if (!stream.valid()) return false;
    // TinyXML ignores the results of its own writes; the stream keeps them.
    document.SaveFile(stream.get());
    switch (stream.finish(&bytes_)) {
      case CaptureOutcome::kDone:
        return true;
      case CaptureOutcome::kFailed:
        return false;
      case CaptureOutcome::kFull:
        if (capacity > SIZE_MAX / 4) return false;
        capacity *= 2;
        break;
    }
  }
}

bool reads_back_as(const char* text, std::size_t size, const TreeDigest& tree) {
  // A zero byte would end the text early when it is read again.
  if (std::memchr(text, '\0', size) != nullptr) return false;
  // What TinyXML parsed and prints plainly it reads back as it was, node for
  // node: only the attributes that the save may have added are left to
  // count.
  if (tree.plain) return tree.widest <= kAttributeLimit;
  // The scan first: it is cheap, and it tells that parsing the text is
  // safe (no nesting past the limit).
  const TextScan scan = scan_text(text, kNestingLimit, ScanShape::kHash);
  if (!scan.complete || scan.depth > kNestingLimit ||
      scan.shape != tree.shape || scan.widest > kAttributeLimit) {
    return false;
  }
  // As the parser reads the text from a file: line ends in the text-file
  // convention of a system that has one read as LF.
  std::string normalized;
  if (std::memchr(text, '\r', size) != nullptr) {
    normalized.assign(text, size);
    normalized.resize(normalize_line_ends(&normalized[0]));
    text = normalized.c_str();
  }
  TiXmlDocument again;
  again.SetTabSize(0);  // no rows and columns, as the loader
  const char* end = again.Parse(text, nullptr, TIXML_ENCODING_UNKNOWN);
  return !again.Error() && (end == nullptr || *end == '\0') &&
         full_digest_of(again).contents == tree.contents;
}

}  // namespace velmora
