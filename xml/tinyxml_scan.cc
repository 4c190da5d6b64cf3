// SPDX-License-Identifier: MIT
#include "xml/tinyxml_scan.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "xml/encoding_table.h"
#include "xml/tree_hash.h"

// Each routine below mirrors one routine of TinyXML 2.6's parser and returns
// where that routine leaves the read position, or null where it gives up.
// The parser stops as a whole at the first null, error or not, so the scan
// does too.

namespace velmora {
namespace {

enum class Encoding { kUnknown, kUtf8, kLegacy };

// Bytes that TinyXML takes as one character in UTF-8 mode.
constexpr int utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

struct SpaceSet {
  bool in[256] = {};
  constexpr SpaceSet() {
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
      in[static_cast<unsigned char>(c)] = true;
    }
  }
};
constexpr SpaceSet kSpaces;

// isspace in the C locale, which TinyXML uses.
bool is_space(char c) { return kSpaces.in[static_cast<unsigned char>(c)]; }

// Bytes at which a run of plain characters ends: the zero byte, "&", the
// given ends, in UTF-8 mode every lead byte of a longer sequence, and in a
// quoted value the tab and the line ends. All other bytes are one character
// each, so the scan passes them in a tight loop.
struct StopSet {
  bool stop[256] = {};
  constexpr StopSet(char end, bool utf8) {
    stop[0] = true;
    stop[static_cast<unsigned char>('&')] = true;
    stop[static_cast<unsigned char>(end)] = true;
    if (utf8) {
      for (int b = 0xC2; b <= 0xF4; ++b) stop[b] = true;
    }
    if (end != '<') {
      for (char c : {'\t', '\n', '\r'})
        stop[static_cast<unsigned char>(c)] = true;
    }
  }
  bool operator()(char c) const { return stop[static_cast<unsigned char>(c)]; }
};

constexpr StopSet kTextStops[2] = {StopSet('<', false), StopSet('<', true)};
constexpr StopSet kSingleQuoteStops[2] = {StopSet('\'', false),
                                          StopSet('\'', true)};
constexpr StopSet kDoubleQuoteStops[2] = {StopSet('"', false),
                                          StopSet('"', true)};

bool is_ascii_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// TinyXML takes every byte from 127 up as a letter.
bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 127 || is_ascii_letter(u) || c == '_';
}

struct NameChars {
  bool in[256] = {};
  constexpr NameChars() {
    for (int b = 0; b < 256; ++b) {
      in[b] = b >= 127 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
              (b >= '0' && b <= '9') || b == '_' || b == '-' || b == '.' ||
              b == ':';
    }
  }
};
constexpr NameChars kNameChars;

bool is_name_char(char c) {
  return kNameChars.in[static_cast<unsigned char>(c)];
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with(const char* p, const char* tag) {
  while (*p != '\0' && *tag != '\0' && *p == *tag) {
    ++p;
    ++tag;
  }
  return *tag == '\0';
}

bool starts_with_any_case(const char* p, const char* tag) {
  while (*p != '\0' && *tag != '\0' && ascii_lower(*p) == ascii_lower(*tag)) {
    ++p;
    ++tag;
  }
  return *tag == '\0';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equal_any_case(const char* a, const char* b) {
  while (*a != '\0' && ascii_lower(*a) == ascii_lower(*b)) {
    ++a;
    ++b;
  }
  return *a == '\0' && *b == '\0';
}

// The one name of UTF-8 that XML readers know (or none, which means UTF-8
// in a declaration). TinyXML also takes "UTF8" and any name that begins
// with either for UTF-8, which other readers do not.
bool names_utf8(const char* encoding) {
  return *encoding == '\0' || equal_any_case(encoding, "UTF-8");
}

// A file that names no single-byte encoding glibc knows is taken for ASCII.
constexpr SelfBytes kAscii = {{~std::uint64_t{0}, ~std::uint64_t{0}, 0, 0}};

// The bytes that stand for themselves in the encoding called `name`.
const SelfBytes& self_bytes_of(const char* name) {
  std::size_t low = 0;
  std::size_t high = kEncodingNameCount;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const EncodingName& entry = kEncodingNames[middle];
    const char* b = kEncodingNameText + entry.name;
    const char* const end = b + entry.length;
    const char* a = name;
    while (*a != '\0' && b != end && ascii_lower(*a) == *b) {
      ++a;
      ++b;
    }
    // What follows the common part: a byte of each, the end as none.
    const int left = static_cast<unsigned char>(ascii_lower(*a));
    const int right = b == end ? 0 : static_cast<unsigned char>(*b);
    if (left == right) return kEncodingSets[entry.set];
    if (left < right) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return kAscii;
}

// What a complete character reference at `p` stands for, read as the
// parser reads it, or a value past every character where there is none.
constexpr std::uint32_t kNoCharacter = 0x110000;

std::uint32_t reference_value(const char* p) {
  if (p[0] != '&' || p[1] != '#') return kNoCharacter;
  const bool hex = p[2] == 'x';
  const char* digit = p + (hex ? 3 : 2);
  const char* semicolon = std::strchr(digit, ';');
  if (semicolon == nullptr || semicolon == digit) return kNoCharacter;
  std::uint32_t code = 0;
  for (; digit != semicolon; ++digit) {
    const int value =
        hex ? hex_digit(*digit)
            : (*digit >= '0' && *digit <= '9' ? *digit - '0' : -1);
    if (value < 0) return kNoCharacter;
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
    if (code >= kNoCharacter) return kNoCharacter;
  }
  return code;
}

// XML's blanks, which a seam may hold written as references too.
bool is_xml_blank(std::uint32_t code) {
  return code == ' ' || code == '\t' || code == '\n' || code == '\r';
}

struct NamedEntity {
  const char* text;
  std::size_t length;
  char value;
};

constexpr NamedEntity kNamedEntities[] = {
    {"&amp;", 5, '&'},  {"&lt;", 4, '<'},    {"&gt;", 4, '>'},
    {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

class Scanner {
 public:
  Scanner(const char* text, int limit, ScanShape shape)
      : text_(text), limit_(limit), hash_shape_(shape == ScanShape::kHash) {}

  /// Returns whether the text was read to its end with every element closed.
  bool run();
  int deepest() const { return deepest_; }
  int widest() const { return widest_; }
  std::uint64_t shape() const { return shape_.value(); }
  bool instruction_read_as_declaration() const {
    return instruction_read_as_declaration_;
  }
  bool unclosed_at_end() const { return unclosed_at_end_; }
  ValueChange change() const { return change_; }
  const char* declaration_at() const { return declaration_at_; }
  const char* stop() const { return stop_; }
  void collect(std::vector<ScanFinding>* findings) { findings_ = findings; }

 private:
  struct OpenElement {
    const char* name;
    std::size_t length;
  };

  // How the character data since the last tag ends, for the seams between
  // the pieces of it that the print puts on lines of their own.
  enum class Tail { kNone, kBlank, kWord };

  const char* skip_space(const char* p) const;
  const char* next_char(const char* p, std::string* value);
  const char* entity(const char* p, std::string* value);
  void check_reference(const char* p, const char* semicolon);
  const char* quoted(const char* p, char quote, std::string* value);
  const char* attribute(const char* p, std::string* value);
  const char* node(const char* p);
  const char* declaration(const char* p);
  bool single_quoted_holds_double(const char* field) const;
  const char* element(const char* p);
  const char* end_tag(const char* p);
  const char* text(const char* p);
  bool holds_more_than_blanks(const char* begin, const char* end) const;
  void cdata(const char* begin, const char* end);
  // Rare: only where a value would change.
  void note(ValueChange change, const char* at) {
    if (change_ == ValueChange::kNone) change_ = change;
    if (findings_ != nullptr) findings_->push_back({change, at});
  }
  void tag_seen() {
    tail_ = Tail::kNone;
    seam_ = false;
  }

  const char* const text_;
  const int limit_;
  const bool hash_shape_;
  TreeHash shape_;
  Encoding encoding_ = Encoding::kUnknown;
  // The text began with a UTF-8 byte-order mark.
  bool mark_ = false;
  // A declaration was read at the top level.
  bool declared_ = false;
  // In UTF-8, whether the file names it as XML readers do: else the
  // characters past ASCII that references stand for are written as bytes
  // that other readers take for something else.
  bool utf8_named_ = true;
  // Outside UTF-8, the bytes that stand for themselves.
  const SelfBytes* self_bytes_ = &kAscii;
  bool in_declaration_ = false;
  Tail tail_ = Tail::kNone;
  // A comment, an instruction or a CDATA section came after the last piece
  // of character data.
  bool seam_ = false;
  ValueChange change_ = ValueChange::kNone;
  const char* declaration_at_ = nullptr;
  const char* stop_ = nullptr;
  std::vector<ScanFinding>* findings_ = nullptr;
  std::vector<OpenElement> open_;
  int deepest_ = 0;
  int widest_ = 0;
  bool instruction_read_as_declaration_ = false;
  bool unclosed_at_end_ = false;
};

// SkipWhiteSpace: null at the end of the text; in UTF-8 mode the byte-order
// mark and the two non-characters EF BF BE, EF BF BF count as space.
const char* Scanner::skip_space(const char* p) const {
  if (*p == '\0') return nullptr;
  if (encoding_ == Encoding::kUtf8) {
    for (;;) {
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      if (u[0] == 0xEF && ((u[1] == 0xBB && u[2] == 0xBF) ||
                           (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
        p += 3;
        continue;
      }
      if (!is_space(*p)) return p;
      ++p;
    }
  }
  while (is_space(*p)) ++p;
  return p;
}

// GetChar: in UTF-8 mode a lead byte takes its whole sequence, whatever the
// following bytes are.
const char* Scanner::next_char(const char* p, std::string* value) {
  const int length = encoding_ == Encoding::kUtf8
                         ? utf8_length(static_cast<unsigned char>(*p))
                         : 1;
  if (length == 1) {
    if (*p == '&') return entity(p, value);
    if (value != nullptr) value->push_back(*p);
    return p + 1;
  }
  // The library steps over the end of the text here and then reads zero
  // bytes of padding; stopping at the end instead leads to the same outcome
  // and needs no padding.
  for (int i = 1; i < length; ++i) {
    if (p[i] == '\0') return p + i;
  }
  if (value != nullptr) value->append(p, static_cast<std::size_t>(length));
  return p + length;
}

// GetEntity. A character reference runs to the next ";" anywhere after it;
// only the digits between that ";" and the last "x" or "#" before it are
// checked.
const char* Scanner::entity(const char* p, std::string* value) {
  // The declaration's fields are printed as they were read, so what an
  // entity there stands for would be written in its place.
  if (in_declaration_) note(ValueChange::kEntityInDeclaration, p);
  if (p[1] == '#' && p[2] != '\0') {
    const bool hex = p[2] == 'x';
    if (hex && p[3] == '\0') return nullptr;
    const char* semicolon = std::strchr(p + (hex ? 3 : 2), ';');
    if (semicolon == nullptr) return nullptr;
    // The library sums in an unsigned long with an unsigned multiplier; only
    // the low byte is ever used here.
    std::uint64_t code = 0;
    std::uint32_t weight = 1;
    for (const char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q) {
      const int digit =
          hex ? hex_digit(*q) : (*q >= '0' && *q <= '9' ? *q - '0' : -1);
      if (digit < 0) return nullptr;
      code += static_cast<std::uint32_t>(weight *
                                         static_cast<std::uint32_t>(digit));
      weight *= hex ? 16 : 10;
    }
    check_reference(p, semicolon);
    // Values are only collected before the encoding is known, when a
    // reference stands for one byte.
    if (value != nullptr) value->push_back(static_cast<char>(code));
    return semicolon + 1;
  }
  for (const NamedEntity& named : kNamedEntities) {
    if (std::strncmp(named.text, p, named.length) == 0) {
      if (value != nullptr) value->push_back(named.value);
      return p + named.length;
    }
  }
  note(ValueChange::kEntity, p);
  return p + 1;  // an unknown "&" is dropped from the value
}

// Whether the parser keeps the character that the reference from `p` to
// `semicolon` names as that character, read as a conforming reader reads it.
void Scanner::check_reference(const char* p, const char* semicolon) {
  const bool hex = p[2] == 'x';
  const char* digit = p + (hex ? 3 : 2);
  // The parser reads only back to the last "x" or "#": a reference with
  // anything else in it, or with no digit, is not one.
  if (digit == semicolon) return note(ValueChange::kEntity, p);
  std::uint32_t code = 0;
  for (; digit != semicolon; ++digit) {
    const int value =
        hex ? hex_digit(*digit)
            : (*digit >= '0' && *digit <= '9' ? *digit - '0' : -1);
    if (value < 0) return note(ValueChange::kEntity, p);
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
    if (code > 0x10FFFF) return note(ValueChange::kReference, p);
  }
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) {
    return note(ValueChange::kReference, p);
  }
  if (encoding_ == Encoding::kUtf8) {
    if (code > 0x7F && !utf8_named_) note(ValueChange::kReference, p);
    return;
  }
  // Outside UTF-8 the parser keeps the low byte, which must stand for the
  // very character in the file's encoding.
  if (code > 0xFF) return note(ValueChange::kReference, p);
  if (!self_bytes_->has(code)) note(ValueChange::kReference, p);
}

// ReadText up to a closing quote, keeping white space.
const char* Scanner::quoted(const char* p, char quote, std::string* value) {
  if (value == nullptr) {
    const StopSet& stops =
        (quote == '"'
             ? kDoubleQuoteStops
             : kSingleQuoteStops)[encoding_ == Encoding::kUtf8 ? 1 : 0];
    for (;;) {
      while (!stops(*p)) ++p;
      if (*p == '\0' || *p == quote) break;
      if (*p == '\t' || *p == '\n' || *p == '\r') {
        // The declaration's fields are printed as they were read.
        if (!in_declaration_) note(ValueChange::kBreakInValue, p);
        ++p;
        continue;
      }
      p = next_char(p, nullptr);
      if (p == nullptr) return nullptr;
    }
  }
  while (p != nullptr && *p != '\0' && *p != quote) p = next_char(p, value);
  if (p == nullptr || *p == '\0') return nullptr;
  ++p;
  return *p != '\0' ? p : nullptr;
}

// TiXmlAttribute::Parse.
const char* Scanner::attribute(const char* p, std::string* value) {
  p = skip_space(p);
  if (p == nullptr || !is_name_start(*p)) return nullptr;
  while (is_name_char(*p)) ++p;
  if (*p == '\0') return nullptr;
  p = skip_space(p);
  if (p == nullptr || *p != '=') return nullptr;
  p = skip_space(p + 1);
  if (p == nullptr || *p == '\0') return nullptr;
  if (*p == '\'' || *p == '"') return quoted(p + 1, *p, value);
  while (*p != '\0' && !is_space(*p) && *p != '/' && *p != '>') {
    if (*p == '\'' || *p == '"') return nullptr;
    if (value != nullptr) value->push_back(*p);
    ++p;
  }
  return p;
}

// TiXmlNode::Identify, then the Parse of the node found; `p` is at "<".
const char* Scanner::node(const char* p) {
  // Checked first, as it is the most common: none of the other kinds can
  // start with a name character after the "<".
  if (is_name_start(p[1])) return element(p);
  if (starts_with_any_case(p, "<?xml")) {
    if (is_name_char(p[5]) && !instruction_read_as_declaration_) {
      instruction_read_as_declaration_ = true;
      declaration_at_ = p;
    }
    return declaration(p);
  }
  seam_ = true;
  if (starts_with(p, "<!--")) {
    p += 4;
    while (*p != '\0' && !starts_with(p, "-->")) ++p;
    if (*p == '\0') unclosed_at_end_ = true;
    return *p != '\0' ? p + 3 : p;
  }
  if (starts_with(p, "<![CDATA[")) {
    p += 9;
    const char* const begin = p;
    while (*p != '\0' && !starts_with(p, "]]>")) ++p;
    if (*p == '\0') return nullptr;
    cdata(begin, p);
    p += 3;
    return *p != '\0' ? p : nullptr;
  }
  // Anything else, "<!DOCTYPE ...>" and "<?pi ...?>" among it, runs to the
  // next ">", quotes or not. An instruction ends at "?>" to any other
  // reader: one whose data holds a ">" is cut there, the rest read as text.
  ++p;
  const char* const open = p;
  while (*p != '\0' && *p != '>') ++p;
  if (*open == '?' && (*p != '>' || p - open < 2 || p[-1] != '?')) {
    note(ValueChange::kInstructionCut, open - 1);
  }
  if (*p != '>') unclosed_at_end_ = true;
  return *p == '>' ? p + 1 : p;
}

// Whether the field of the declaration at `field`, a name, "=" and a value,
// has a value in single quotes that holds a double quote, up to its end or
// the end of the text.
bool Scanner::single_quoted_holds_double(const char* field) const {
  const char* p = field;
  while (is_name_char(*p)) ++p;
  p = skip_space(p);
  if (p == nullptr || *p != '=') return false;
  p = skip_space(p + 1);
  if (p == nullptr || *p != '\'') return false;
  for (++p; *p != '\0' && *p != '\''; ++p) {
    if (*p == '"') return true;
  }
  return false;
}

// TiXmlDeclaration::Parse. Only version, encoding and standalone are read as
// attributes (and so may hold ">" in quotes); anything else runs to a space
// or ">". The first declaration at the top level names the encoding, unless
// a byte-order mark came first; other readers follow the declaration then.
const char* Scanner::declaration(const char* p) {
  const bool names_encoding = open_.empty() && encoding_ == Encoding::kUnknown;
  const bool against_mark = open_.empty() && mark_ && !declared_;
  if (open_.empty()) declared_ = true;
  const char* const start = p;
  std::string encoding;
  in_declaration_ = true;
  p += 5;
  while (p != nullptr && *p != '\0') {
    if (*p == '>') {
      const char* name = encoding.c_str();
      if (names_encoding) {
        encoding_ = *name == '\0' || starts_with_any_case(name, "UTF-8") ||
                            starts_with_any_case(name, "UTF8")
                        ? Encoding::kUtf8
                        : Encoding::kLegacy;
        utf8_named_ = names_utf8(name);
        if (encoding_ == Encoding::kLegacy) self_bytes_ = &self_bytes_of(name);
      }
      if (against_mark && !names_utf8(name)) {
        note(ValueChange::kMarkAgainstDeclaration, start);
      }
      in_declaration_ = false;
      return p + 1;
    }
    p = skip_space(p);
    if (p == nullptr || *p == '\0') break;
    const char* const field = p;
    if (starts_with_any_case(p, "version") ||
        starts_with_any_case(p, "standalone")) {
      p = attribute(p, nullptr);
    } else if (starts_with_any_case(p, "encoding")) {
      encoding.clear();
      p = attribute(p, names_encoding || against_mark ? &encoding : nullptr);
    } else {
      while (*p != '\0' && *p != '>' && !is_space(*p)) ++p;
      continue;
    }
    // The print writes each field between double quotes as it was read: a
    // double quote in one quoted with single quotes would end it there.
    if (single_quoted_holds_double(field)) {
      note(ValueChange::kQuoteInDeclaration, field);
    }
  }
  return nullptr;
}

// TiXmlElement::Parse up to the end of its start tag. Repeated attribute
// names, which fail the parse, are not looked for: the scan then reads on
// and may only count deeper than the parser got.
const char* Scanner::element(const char* p) {
  const int depth = static_cast<int>(open_.size()) + 1;
  if (depth > deepest_) deepest_ = depth;
  tag_seen();
  if (depth > limit_) return nullptr;

  p = skip_space(p + 1);
  if (p == nullptr || !is_name_start(*p)) return nullptr;
  const char* name = p;
  while (is_name_char(*p)) ++p;
  const auto length = static_cast<std::size_t>(p - name);
  if (*p == '\0') return nullptr;
  if (hash_shape_) shape_.element(depth, name, length);

  for (int attributes = 0;; ++attributes) {
    if (attributes > widest_) widest_ = attributes;
    if (attributes > kAttributeLimit) return nullptr;
    p = skip_space(p);
    if (p == nullptr) return nullptr;
    if (*p == '/') return p[1] == '>' ? p + 2 : nullptr;
    if (*p == '>') {
      open_.push_back({name, length});
      return p + 1;
    }
    if (hash_shape_) {
      const char* end = p;
      while (is_name_char(*end)) ++end;
      shape_.attribute(p, static_cast<std::size_t>(end - p));
    }
    p = attribute(p, nullptr);
    if (p == nullptr || *p == '\0') return nullptr;
  }
}

// The end of TiXmlElement::Parse: "</", the very name, space, ">".
const char* Scanner::end_tag(const char* p) {
  const OpenElement& open = open_.back();
  if (std::strncmp(p + 2, open.name, open.length) != 0) return nullptr;
  p = skip_space(p + 2 + open.length);
  if (p == nullptr || *p != '>') return nullptr;
  open_.pop_back();
  tag_seen();
  return p + 1;
}

// TiXmlText::Parse of text content: up to the next "<" not taken by an entity
// or a UTF-8 sequence.
const char* Scanner::text(const char* p) {
  // The run of the element's content has skipped the blanks before it; a
  // blank written as a reference is one too.
  if (tail_ == Tail::kWord && seam_ && !is_xml_blank(reference_value(p))) {
    note(ValueChange::kTextSplit, p);
  }
  const char* const begin = p;
  // The ends of the last references to a blank and to a space.
  const char* blank_end = nullptr;
  const char* space_end = nullptr;
  // The parser keeps a space written as a reference, and the print writes
  // it as a plain space, which its re-read drops where it begins or ends
  // the text or stands beside another blank.
  bool space_dropped = false;
  // White space and plain bytes alike are one character each.
  const StopSet& stops = kTextStops[encoding_ == Encoding::kUtf8 ? 1 : 0];
  for (;;) {
    while (!stops(*p)) ++p;
    if (*p == '\0' || *p == '<') break;
    const char* const at = p;
    p = next_char(p, nullptr);
    if (p == nullptr) return nullptr;
    if (*at != '&' || at[1] != '#') continue;
    const std::uint32_t code = reference_value(at);
    if (is_xml_blank(code)) {
      if (code == ' ') {
        if (at == begin || at == space_end || is_space(at[-1]) ||
            is_space(*p) || *p == '<') {
          space_dropped = true;
        }
        space_end = p;
      }
      blank_end = p;
    } else if (at == begin && encoding_ == Encoding::kUtf8 &&
               (code == 0xFEFF || code == 0xFFFE || code == 0xFFFF)) {
      // Printed as itself, and skipped as a blank where a text begins.
      note(ValueChange::kEdgeReference, at);
    }
  }
  if (*p == '\0' || p[1] == '\0') return nullptr;
  // A text of blanks alone is dropped, and its references with it.
  if (space_dropped && holds_more_than_blanks(begin, p)) {
    note(ValueChange::kEdgeReference, begin);
  }
  tail_ = is_space(p[-1]) || p == blank_end ? Tail::kBlank : Tail::kWord;
  seam_ = false;
  return p;
}

// Whether the text from `begin` to `end` holds anything but blanks, raw or
// written as references, as the parser tells a text it drops.
bool Scanner::holds_more_than_blanks(const char* begin, const char* end) const {
  for (const char* p = begin; p != end;) {
    if (is_space(*p)) {
      ++p;
      continue;
    }
    const std::uint32_t code = reference_value(p);
    if (code != ' ' && (code < '\t' || code > '\r')) return true;
    p = std::strchr(p, ';') + 1;
  }
  return false;
}

// A CDATA section's content, kept as it is and printed on a line of its own:
// a seam with the character data before it.
void Scanner::cdata(const char* begin, const char* end) {
  const char* word = begin;
  while (word != end && is_space(*word)) ++word;
  if (word == end) {
    if (begin != end && tail_ == Tail::kWord) tail_ = Tail::kBlank;
    return;
  }
  if (tail_ == Tail::kWord && word == begin) {
    note(ValueChange::kTextSplit, begin);
  }
  tail_ = is_space(end[-1]) ? Tail::kBlank : Tail::kWord;
}

// TiXmlDocument::Parse and TiXmlElement::ReadValue, with the recursion into
// child elements kept on `open_`.
bool Scanner::run() {
  const auto* u = reinterpret_cast<const unsigned char*>(text_);
  if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    encoding_ = Encoding::kUtf8;
    mark_ = true;
  }
  const char* p = skip_space(text_);
  while (p != nullptr && *p != '\0') {
    const char* next = nullptr;
    if (open_.empty()) {
      if (*p != '<') {
        stop_ = p;
        return false;  // the parser stops here, and keeps what it has
      }
      next = node(p);
    } else if (*p != '<') {
      next = text(p);
    } else if (p[1] == '/') {
      next = end_tag(p);
    } else {
      next = node(p);
    }
    if (next == nullptr || deepest_ > limit_ || widest_ > kAttributeLimit) {
      stop_ = p;
      return false;
    }
    p = skip_space(next);
    if (p != nullptr && p != next && !open_.empty()) {
      if (tail_ == Tail::kWord) tail_ = Tail::kBlank;
      if (encoding_ == Encoding::kUtf8 &&
          std::memchr(next, 0xEF, static_cast<std::size_t>(p - next)) !=
              nullptr) {
        note(ValueChange::kMarkAsBlank,
             static_cast<const char*>(
                 std::memchr(next, 0xEF, static_cast<std::size_t>(p - next))));
      }
    }
  }
  if (!open_.empty()) stop_ = open_.back().name - 1;
  return open_.empty();
}

}  // namespace

TextScan scan_text(const char* text, int limit, ScanShape shape,
                   std::vector<ScanFinding>* findings) {
  Scanner scanner(text, limit, shape);
  scanner.collect(findings);
  TextScan scan;
  scan.complete = scanner.run();
  scan.depth = scanner.deepest();
  scan.widest = scanner.widest();
  scan.instruction_read_as_declaration =
      scanner.instruction_read_as_declaration();
  scan.unclosed_at_end = scanner.unclosed_at_end();
  scan.change = scanner.change();
  scan.shape = scanner.shape();
  scan.declaration_at = scanner.declaration_at();
  scan.stop = scanner.stop();
  return scan;
}

const char* value_change_name(ValueChange change) {
  switch (change) {
    case ValueChange::kNone:
      return "none";
    case ValueChange::kReference:
      return "reference";
    case ValueChange::kEntity:
      return "entity";
    case ValueChange::kBreakInValue:
      return "break-in-value";
    case ValueChange::kTextSplit:
      return "text-split";
    case ValueChange::kMarkAsBlank:
      return "mark-as-blank";
    case ValueChange::kInstructionCut:
      return "instruction-cut";
    case ValueChange::kMarkAgainstDeclaration:
      return "mark-against-declaration";
    case ValueChange::kEdgeReference:
      return "edge-reference";
    case ValueChange::kQuoteInDeclaration:
      return "quote-in-declaration";
    case ValueChange::kEntityInDeclaration:
      return "entity-in-declaration";
  }
  return "?";
}

}  // namespace velmora
