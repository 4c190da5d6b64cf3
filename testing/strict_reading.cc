// SPDX-License-Identifier: MIT
#include "testing/strict_reading.h"

#include <expat.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace velmora {
namespace {

// Reads XML with expat into a flat text record, so that two files can be compared as strings.
// read_strictly calls read_part for one top-level element after another; each call makes a fresh
// parser whose handlers write into the same Reading, which carries the record and the marked
// root's state across parts. Character data gathers until the next tag flushes it, and on_end
// stops the parser where a top-level element closes, giving the next part's offset.
// compare_strictly turns two such readings into a verdict. Escaping newlines and backslashes here
// keeps each entry on one line.
void escape_into(std::string* out, const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\\') {
      *out += "\\\\";
    } else if (text[i] == '\n') {
      *out += "\\n";
    } else {
      *out += text[i];
    }
  }
}

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Runs of blanks as one space, none at the edges.
std::string folded(const std::string& text) {
  std::string result;
  // A blank is only remembered, and written before the next other character, so "  a \n b "
  // becomes "a b" with nothing at the end.
  bool blank = false;
  for (char c : text) {
    if (is_xml_space(c)) {
      blank = true;
      continue;
    }
    if (blank && !result.empty()) result += ' ';
    blank = false;
    result += c;
  }
  return result;
}

struct Reading {
  // Set only while read_part parses; on_end needs it to ask for positions and to stop.
  XML_Parser parser = nullptr;
  std::string contents;
  // The character data since the last tag.
  std::string text;
  // Elements open around the current point; back at 0 whenever a part has ended.
  int depth = 0;
  // Where the top-level element just read ends, in bytes of the input.
  XML_Index end = -1;
  std::string encoding;
  MarkedAttribute marked;
  // The first top-level element of the marked root's name.
  bool root_seen = false;
  // True only inside that first root, so equally named elements in a later root keep all their
  // attributes in the record.
  bool in_root = false;
};

// Runs before a tag writes its own entry, which keeps text and tags in document order. Text of
// blanks alone leaves no entry, so changed indentation is no difference.
void flush_text(Reading* reading) {
  const std::string text = folded(reading->text);
  reading->text.clear();
  if (text.empty()) return;
  reading->contents += "T ";
  escape_into(&reading->contents, text.data(), text.size());
  reading->contents += '\n';
}

void XMLCALL on_start(void* data, const XML_Char* name,
                      const XML_Char** attributes) {
  auto* reading = static_cast<Reading*>(data);
  flush_text(reading);
  if (reading->depth == 0 && !reading->root_seen &&
      std::strcmp(name, reading->marked.root) == 0) {
    reading->root_seen = true;
    reading->in_root = true;
  }
  // The depth is not yet raised for this element, so 1 means a direct child of the top-level
  // element.
  const bool group = reading->in_root && reading->depth == 1 &&
                     std::strcmp(name, reading->marked.element) == 0;
  reading->contents += "E ";
  reading->contents += name;
  reading->contents += '\n';
  // expat passes names and values in turn, with a null name at the end.
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
    // Leaving it out whatever its value means that adding the attribute and changing it both keep
    // the record the same.
    if (group && std::strcmp(a[0], reading->marked.attribute) == 0) continue;
    reading->contents += "A ";
    reading->contents += a[0];
    reading->contents += '=';
    escape_into(&reading->contents, a[1], std::strlen(a[1]));
    reading->contents += '\n';
  }
  ++reading->depth;
}

void XMLCALL on_end(void* data, const XML_Char* /*name*/) {
  auto* reading = static_cast<Reading*>(data);
  flush_text(reading);
  // An element a with b="1" and the text "x  y" is recorded as the lines "E a", "A b=1", "T x y"
  // and "/"; the last tells a child from a following sibling.
  reading->contents += "/\n";
  if (--reading->depth > 0) return;
  reading->in_root = false;
  // Start and length of the current event add up to the first byte after it, counted from the
  // start of this part, not of the file.
  reading->end = XML_GetCurrentByteIndex(reading->parser) +
                 XML_GetCurrentByteCount(reading->parser);
  // A second top-level element would be an error within one document, so the parse ends here;
  // XML_Parse then reports XML_ERROR_ABORTED.
  XML_StopParser(reading->parser, XML_FALSE);
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  // expat may deliver one stretch of text in several calls, so the pieces are joined.
  static_cast<Reading*>(data)->text.append(text,
                                           static_cast<std::size_t>(length));
}

// An entity that a DTD outside the file would declare: what it stands for
// is unknown here, so it stays as written.
void XMLCALL on_skipped_entity(void* data, const XML_Char* name,
                               int /*is_parameter_entity*/) {
  auto* reading = static_cast<Reading*>(data);
  reading->text += '&';
  reading->text += name;
  reading->text += ';';
}

// Comments and instructions, kept in their places: a save that drops one,
// or makes one swallow what follows it, loses content though every value
// stays. The text around them is still joined across them.
void XMLCALL on_comment(void* data, const XML_Char* text) {
  auto* reading = static_cast<Reading*>(data);
  reading->contents += "C ";
  escape_into(&reading->contents, text, std::strlen(text));
  reading->contents += '\n';
}

void XMLCALL on_instruction(void* data, const XML_Char* target,
                            const XML_Char* text) {
  auto* reading = static_cast<Reading*>(data);
  reading->contents += "P ";
  reading->contents += target;
  reading->contents += ' ';
  escape_into(&reading->contents, text, std::strlen(text));
  reading->contents += '\n';
}

void XMLCALL on_declaration(void* data, const XML_Char* /*version*/,
                            const XML_Char* encoding, int /*standalone*/) {
  if (encoding != nullptr) static_cast<Reading*>(data)->encoding = encoding;
}

// Owns one iconv handle; it cannot be copied, since two owners would close the handle twice.
class Converter {
 public:
  explicit Converter(const char* from)
      : handle_(iconv_open("UTF-32LE", from)) {}
  ~Converter() {
    if (open()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // iconv_open's failure is the handle (iconv_t)-1.
  bool open() const {
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return handle_ != reinterpret_cast<iconv_t>(-1);
  }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

// The name without its hyphens and underscores ("latin-1" as "latin1"),
// as readers that match encoding names loosely take it.
std::string loose_name(const char* name) {
  std::string loose;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p != '-' && *p != '_') loose += *p;
  }
  return loose;
}

// An encoding that expat does not know, through iconv, byte by byte: each
// byte is one character or none. A byte that only begins a longer sequence
// (in "UTF8", which TinyXML takes for UTF-8) is none, as a reader that maps
// an unknown encoding byte by byte reads it: such a file reads while it
// holds ASCII alone.
int XMLCALL on_unknown_encoding(void* /*data*/, const XML_Char* name,
                                XML_Encoding* info) {
  std::string known = name;
  if (!Converter(known.c_str()).open()) known = loose_name(name);
  // An empty name would be the locale's encoding.
  if (known.empty()) return XML_STATUS_ERROR;
  const Converter converter(known.c_str());
  if (!converter.open()) return XML_STATUS_ERROR;
  for (int byte = 0; byte < 256; ++byte) {
    iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(byte);
    char* in_at = &in;
    std::size_t in_left = 1;
    unsigned char out[8] = {};
    char* out_at = reinterpret_cast<char*>(out);
    std::size_t out_left = sizeof out;
    if (iconv(converter.get(), &in_at, &in_left, &out_at, &out_left) ==
        static_cast<std::size_t>(-1)) {
      if (errno != EILSEQ && errno != EINVAL) return XML_STATUS_ERROR;
      info->map[byte] = -1;
      continue;
    }
    if (sizeof out - out_left != 4) return XML_STATUS_ERROR;
    info->map[byte] =
        static_cast<int>(static_cast<std::uint32_t>(out[0]) |
                         static_cast<std::uint32_t>(out[1]) << 8 |
                         static_cast<std::uint32_t>(out[2]) << 16 |
                         static_cast<std::uint32_t>(out[3]) << 24);
  }
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

class Parser {
 public:
  explicit Parser(const char* encoding) : parser_(XML_ParserCreate(encoding)) {}
  ~Parser() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  XML_Parser get() const { return parser_; }

 private:
  XML_Parser parser_;
};

// Reads one document from `text`, up to the end of its top-level element;
// false, with `*error` said, where the reader gives up.
bool read_part(const char* text, std::size_t length, const char* encoding,
               Reading* reading, bool* no_element, std::string* error) {
  const Parser parser(encoding);
  if (parser.get() == nullptr) {
    *error = "no parser";
    return false;
  }
  reading->parser = parser.get();
  reading->end = -1;
  XML_SetUserData(parser.get(), reading);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetSkippedEntityHandler(parser.get(), on_skipped_entity);
  XML_SetCommentHandler(parser.get(), on_comment);
  XML_SetProcessingInstructionHandler(parser.get(), on_instruction);
  XML_SetXmlDeclHandler(parser.get(), on_declaration);
  XML_SetUnknownEncodingHandler(parser.get(), on_unknown_encoding, nullptr);
  const XML_Status status =
      XML_Parse(parser.get(), text, static_cast<int>(length), XML_TRUE);
  reading->parser = nullptr;
  if (status == XML_STATUS_OK) return true;
  const XML_Error code = XML_GetErrorCode(parser.get());
  if (code == XML_ERROR_ABORTED && reading->end >= 0) return true;
  *no_element = code == XML_ERROR_NO_ELEMENTS;
  *error = XML_ErrorString(code);
  *error +=
      " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
      ", column " + std::to_string(XML_GetCurrentColumnNumber(parser.get()));
  return false;
}

}  // namespace

StrictReading read_strictly(const std::string& bytes,
                            const MarkedAttribute& marked) {
  StrictReading result;
  Reading reading;
  reading.marked = marked;
  bool no_element = false;
  if (!read_part(bytes.data(), bytes.size(), nullptr, &reading, &no_element,
                 &result.error)) {
    return result;
  }
  // The parts after the first are in its encoding, their mark or
  // declaration being gone; expat reads a declaration's name over a mark.
  const std::string encoding =
      reading.encoding.empty() ? "UTF-8" : reading.encoding;
  auto at = static_cast<std::size_t>(reading.end);
  while (reading.end >= 0 && at < bytes.size()) {
    std::string error;
    if (!read_part(bytes.data() + at, bytes.size() - at, encoding.c_str(),
                   &reading, &no_element, &error)) {
      if (no_element) break;  // what follows the last element is no element
      result.error = "after byte " + std::to_string(at) + ": " + error;
      return result;
    }
    if (reading.end < 0) break;
    at += static_cast<std::size_t>(reading.end);
  }
  result.read = true;
  result.contents = std::move(reading.contents);
  return result;
}

StrictVerdict compare_strictly(const std::string& before,
                               const std::string& after,
                               const MarkedAttribute& marked,
                               std::string* detail) {
  // Both readings leave out the same marked attribute, so a save that changed nothing else
  // compares equal.
  const StrictReading was = read_strictly(before, marked);
  const StrictReading is = read_strictly(after, marked);
  if (was.read && is.read) {
    if (was.contents == is.contents) return StrictVerdict::kSame;
    if (detail != nullptr) {
      std::size_t at = 0;
      // Stops at the first differing byte, or at the end of the shorter record.
      while (at < was.contents.size() && at < is.contents.size() &&
             was.contents[at] == is.contents[at]) {
        ++at;
      }
      const std::size_t from = was.contents.rfind('\n', at);
      const std::size_t start = from == std::string::npos ? 0 : from + 1;
      *detail = "was: " + was.contents.substr(start, 200) +
                "\nis:  " + is.contents.substr(start, 200);
    }
    return StrictVerdict::kDiffers;
  }
  // A save that made a readable file unreadable counts as a difference.
  if (was.read) {
    if (detail != nullptr)
      *detail = "the saved file does not read: " + is.error;
    return StrictVerdict::kDiffers;
  }
  // Without a reading of the input there is nothing to compare, and detail is left untouched.
  return is.read ? StrictVerdict::kReadAfterOnly : StrictVerdict::kReadNeither;
}

}  // namespace velmora
