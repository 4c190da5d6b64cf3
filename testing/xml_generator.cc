// SPDX-License-Identifier: MIT
#include "testing/xml_generator.h"

#include <cstdint>
#include <set>
#include <string>

namespace velmora {

// Advances the state by a fixed odd step, then mixes a copy of it, so the stored state is a plain
// counter and the result depends on the seed and the number of calls before. Overflow is meant:
// unsigned 64-bit arithmetic wraps the same way everywhere.
std::uint32_t SeededChoices::below(std::uint32_t n) {
  // splitmix64: fixed arithmetic, unlike the standard distributions.
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // The upper 32 mixed bits are reduced modulo `n`, so an `n` of 0 would divide by zero. Small
  // results are favoured slightly when `n` does not divide 2^32, too little to matter for the
  // small counts used here.
  return static_cast<std::uint32_t>((z >> 32) % n);
}

// Takes two bytes, high byte first: 0x01 0x02 with `n` 10 gives 258 % 10 = 8. A draw before
// reduction is at most 65535, far above the largest `n` the generator asks for.
std::uint32_t ByteChoices::below(std::uint32_t n) {
  // A choice needs a whole pair, so an odd last byte goes unused. `at_` stays put here and every
  // later call gives 0 too, which makes `one_in` true each time; loops that draw until something
  // fits must therefore accept a 0.
  if (at_ + 2 > size_) return 0;
  const std::uint32_t value = static_cast<std::uint32_t>(data_[at_]) << 8 |
                              static_cast<std::uint32_t>(data_[at_ + 1]);
  at_ += 2;
  return value % n;
}

// Knows single bits alone. Several bits together, all of them or none fall to the default.
const char* family_name(XmlFamily family) {
  switch (family) {
    case kEncodingFamily:
      return "encodings and declarations";
    case kReferenceFamily:
      return "character references";
    case kSeamFamily:
      return "seams";
    case kInstructionFamily:
      return "instructions";
    case kDoctypeFamily:
      return "document types";
    case kBlankFamily:
      return "blanks";
    case kNameFamily:
      return "names past ASCII";
    case kLongFamily:
      return "long values";
    default:
      return "mixes";
  }
}

namespace {

// The characters a file may hold as they are, by its encoding.
enum class Repertoire {
  kUtf8,
  // ASCII alone: US-ASCII, and the names TinyXML takes for UTF-8 by their
  // first letters, which a reader that does not know them as UTF-8 reads
  // byte by byte.
  kAscii,
  kLatin1,
  kWindows1252,
  // Single-byte encodings whose every byte from 0xA0 up is a character:
  // ISO-8859-15 and -2, KOI8-R.
  kUpperHalf,
};

// Ties a declared name to the bytes the rest of the file may hold; `prolog` copies both parts into
// the builder together.
struct NamedEncoding {
  const char* name;
  Repertoire repertoire;
};

// Names as files write them: exactly, in another letter case, by an alias,
// loosely, and by names TinyXML matches on their first letters.
constexpr NamedEncoding kEncodings[] = {
    {"UTF-8", Repertoire::kUtf8},
    {"utf-8", Repertoire::kUtf8},
    {"ISO-8859-1", Repertoire::kLatin1},
    {"iso-8859-1", Repertoire::kLatin1},
    {"latin1", Repertoire::kLatin1},
    {"LATIN1", Repertoire::kLatin1},
    {"IBM819", Repertoire::kLatin1},
    {"CP819", Repertoire::kLatin1},
    {"l1", Repertoire::kLatin1},
    {"iso-ir-100", Repertoire::kLatin1},
    {"csISOLatin1", Repertoire::kLatin1},
    {"ISO_8859-1", Repertoire::kLatin1},
    {"latin-1", Repertoire::kLatin1},
    {"ISO8859-1", Repertoire::kLatin1},
    {"windows-1252", Repertoire::kWindows1252},
    {"Windows-1252", Repertoire::kWindows1252},
    {"cp1252", Repertoire::kWindows1252},
    {"CP1252", Repertoire::kWindows1252},
    {"ISO-8859-15", Repertoire::kUpperHalf},
    {"iso-8859-15", Repertoire::kUpperHalf},
    {"LATIN-9", Repertoire::kUpperHalf},
    {"ISO-8859-2", Repertoire::kUpperHalf},
    {"latin2", Repertoire::kUpperHalf},
    {"KOI8-R", Repertoire::kUpperHalf},
    {"koi8-r", Repertoire::kUpperHalf},
    {"US-ASCII", Repertoire::kAscii},
    {"us-ascii", Repertoire::kAscii},
    {"ASCII", Repertoire::kAscii},
    {"UTF8", Repertoire::kAscii},
    {"utf8", Repertoire::kAscii},
    {"Utf8", Repertoire::kAscii},
};

// Characters past ASCII in UTF-8: two, three and four bytes, a no-break
// space, and U+FEFF, which TinyXML skips where a text begins.
constexpr const char* kUtf8Characters[] = {
    "\xC3\xA9",         "\xC3\xBF",     "\xC2\xA0",     "\xCE\xA9",
    "\xD0\x96",         "\xE2\x82\xAC", "\xE5\x90\x8D", "\xE2\x80\xA8",
    "\xF0\x9F\x98\x80", "\xEF\xBB\xBF",
};

// Names past ASCII in UTF-8.
constexpr const char* kUtf8Names[] = {
    "caf\xC3\xA9",  "\xE5\x90\x8D\xE5\x89\x8D",
    "\xCE\xA9mega", "n\xC3\xA4me",
    "\xD0\x96x",    "x\xC2\xB7y",
};

// Code points for references: ASCII and markup, blanks, C1 controls,
// ISO-8859-1's upper half, the characters windows-1252 and ISO-8859-15 and
// -2 hold elsewhere, Cyrillic, and beyond.
constexpr std::uint32_t kAsciiCodes[] = {0x41, 0x7A, 0x3C, 0x26,
                                         0x3E, 0x22, 0x27, 0x7F};
// The space stands twice, so it comes up two times in five. As references, the breaks matter in
// attribute values: a raw line feed there is read as a space, while `&#10;` stays a line feed, and
// `&#13;` keeps a CR that line-end handling would turn into LF.
constexpr std::uint32_t kBlankCodes[] = {0x20, 0x20, 0x9, 0xA, 0xD};
// 0xA4, 0xA6, 0xBC, 0xBD and 0xBE are places where ISO-8859-15 holds other characters than
// ISO-8859-1, so there the byte and the code point of the same number part ways.
constexpr std::uint32_t kLatin1Codes[] = {0x80, 0x85, 0x9F, 0xA0, 0xA4,
                                          0xA6, 0xA9, 0xBC, 0xBD, 0xBE,
                                          0xC0, 0xD7, 0xE9, 0xFF};
// All of these are characters XML allows. Surrogates, U+FFFE and U+FFFF must stay out, since a
// reference to one makes the file ill-formed.
constexpr std::uint32_t kOtherCodes[] = {
    0x20AC, 0x152,  0x153,  0x160,  0x161,   0x178,   0x17D,
    0x2019, 0x2122, 0x104,  0x141,  0x15A,   0x410,   0x44F,
    0x401,  0x540D, 0xFEFF, 0xFFFD, 0x1F600, 0x10000, 0x10FFFF};

// None holds "<", "&", "]" or a double quote, so a word can go unescaped into a text or a value.
// The lone "-" can meet another in a comment, which `comment` takes care of.
constexpr const char* kWords[] = {
    "alpha", "beta",           "x",      "envelope", "This", "a", "b", "R",
    "42",    "http://h/p?q=1", "e-mail", "$a",       "v1.0", "C", "-", ";",
};

// XML predefines these five, so they need no document type, unlike `&e;`.
constexpr const char* kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;",
                                     "&apos;"};

// One draw picks one item, each equally likely unless it is listed twice. With a braced list the
// result refers into a temporary array that ends with the full expression, so callers copy it at
// once; a kept reference is sound only for the constant tables.
template <typename T, std::size_t N>
const T& pick(Choices& choices, const T (&items)[N]) {
  return items[choices.below(static_cast<std::uint32_t>(N))];
}

// Digits come out lowest first and are put in front: 0x20AC gives C, A, 0, 2 and so "20AC". The
// loop runs at least once, so 0 gives "0" rather than nothing.
std::string hex(std::uint32_t code, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[code % 16]);
    code /= 16;
  } while (code != 0);
  return out;
}

// Builds one configuration and is then spent, since its fields gather flags that are not reset.
// `choose_families` must come first, then `prolog`, because the other methods ask for the families
// and the repertoire. Each draw shifts all later ones, so adding, dropping or reordering a draw
// changes what existing seeds and fuzzer inputs produce.
class Builder {
 public:
  // Keeps a reference, so the choices must outlive the builder.
  explicit Builder(Choices& choices) : c_(choices) {}
  GeneratedConfig build();

 private:
  bool has(XmlFamily family) const { return (config_.families & family) != 0; }

  void choose_families();
  std::string prolog();
  std::string declaration(const std::string& name);
  std::string doctype();
  std::string top_level_misc();
  std::string root();
  std::string group(int index, bool chosen);
  std::string server(int depth);
  std::string other_element(int depth);
  std::string content(int depth, int children);
  std::string seam();
  std::string glue();
  std::string marker();
  std::string comment();
  std::string instruction(bool top_level = false);
  std::string cdata();
  std::string text_run();
  std::string value(char quote);
  // `names` holds the attribute names already on the element and gains the new ones.
  std::string attributes(std::set<std::string>* names, int extra);
  std::string attribute(const std::string& name);
  std::string tag_blank();
  std::string element_name();
  std::string raw_character();
  std::string reference();
  std::string blank_run();
  std::size_t long_length();

  Choices& c_;
  GeneratedConfig config_;
  Repertoire repertoire_ = Repertoire::kUtf8;
  // An entity the internal subset declares, which texts may use.
  bool entity_declared_ = false;
  // The sets of characters its references take, one bit each.
  unsigned codes_ = 0;
};

// Of sixteen files, on average two have all families, seven a single one and seven a mix in which
// each family has one chance in three.
void Builder::choose_families() {
  // One family alone half the time, so that what a rule refuses is often
  // all that the save would change; else a mix, now and then of all.
  if (c_.one_in(8)) {
    config_.families = kAllFamilies;
  } else if (c_.one_in(2)) {
    config_.families = 1U << c_.below(8);
  } else {
    for (unsigned bit = 1; bit < kAllFamilies; bit <<= 1) {
      if (c_.one_in(3)) config_.families |= bit;
    }
  }
  // A mix can come out empty, about one time in 26; it then gets a single family, so that
  // `families` is never 0.
  if (config_.families == 0) config_.families = 1U << c_.below(8);
  // The references of one file come from one or two of the sets of
  // characters, so that a file holds those its encoding keeps alone.
  codes_ = 1U << c_.below(5);
  // The second draw may hit the same bit, which leaves one set. At least one bit is always set,
  // and `reference` relies on that to end its search.
  if (c_.one_in(3)) codes_ |= 1U << c_.below(5);
}

// Writes version, encoding and standalone in the one order XML allows, with the same quote and
// spacing throughout. An empty `name` leaves out the encoding: "latin1" can give `<?xml
// version="1.0" encoding="latin1"?>`.
std::string Builder::declaration(const std::string& name) {
  const char quote = c_.one_in(3) ? '\'' : '"';
  const bool spaced = has(kBlankFamily) && c_.one_in(3);
  const std::string eq = spaced ? " = " : "=";
  const std::string sep = spaced ? pick(c_, {"  ", "\n", "\t"}) : " ";
  std::string out = "<?xml version" + eq + quote + "1.0" + quote;
  if (!name.empty()) out += sep + "encoding" + eq + quote + name + quote;
  if (c_.one_in(5)) out += sep + "standalone" + eq + quote + "yes" + quote;
  out += spaced ? " ?>" : "?>";
  return out;
}

// Settles `repertoire_` before any raw character is written. Where no name is drawn from
// `kEncodings` it stays UTF-8, which is also what XML assumes of a file that names no encoding.
std::string Builder::prolog() {
  std::string out;
  if (has(kEncodingFamily)) {
    switch (c_.below(6)) {
      case 0:  // the mark alone
        config_.mark = true;
        break;
      case 1:
        config_.mark = true;
        config_.encoding = pick(c_, {"UTF-8", "utf-8"});
        break;
      // The raw characters follow the declared name here, not the mark.
      case 2: {  // the mark against a declaration of any name
        config_.mark = true;
        const NamedEncoding& named = pick(c_, kEncodings);
        config_.encoding = named.name;
        repertoire_ = named.repertoire;
        break;
      }
      case 3:  // a declaration without a name
        out = declaration("") + "\n";
        break;
      // Two of the six draws land here, so a named encoding without a mark is the commonest form.
      default: {
        const NamedEncoding& named = pick(c_, kEncodings);
        config_.encoding = named.name;
        repertoire_ = named.repertoire;
        break;
      }
    }
    // Serves each case that set a name. The nameless declaration has already been written and
    // leaves `encoding` empty, so it is not overwritten.
    if (!config_.encoding.empty()) out = declaration(config_.encoding) + "\n";
  } else {
    // Without the encoding family the file is plain UTF-8 without a mark: no declaration, a
    // nameless one or one that says UTF-8.
    switch (c_.below(3)) {
      case 0:
        break;
      case 1:
        out = declaration("") + "\n";
        break;
      default:
        config_.encoding = "UTF-8";
        out = declaration(config_.encoding) + "\n";
        break;
    }
  }
  // Goes in last but at the very front, as an XML declaration may have nothing but the mark before
  // it.
  if (config_.mark) out.insert(0, "\xEF\xBB\xBF");
  return out;
}

std::string Builder::doctype() {
  // The forms that TinyXML ends at a ">" inside them, which it refuses,
  // one time in two.
  switch (c_.below(10)) {
    case 0:
    case 7:
      return "<!DOCTYPE NQ_CLOUD>";
    case 1:
    case 8:
      return "<!DOCTYPE NQ_CLOUD SYSTEM \"cloud.dtd\">";
    case 2:
    case 9:
      return "<!DOCTYPE NQ_CLOUD PUBLIC \"-//Cloud//DTD Config//EN\" "
             "\"cloud.dtd\">";
    case 3:  // a literal holding ">"
      return "<!DOCTYPE NQ_CLOUD SYSTEM \"a>b.dtd\">";
    case 4:
      return "<!DOCTYPE NQ_CLOUD [\n  <!ELEMENT NQ_CLOUD ANY>\n]>";
    case 5:
      // Has to be set before `root` runs, since `text_run` writes `&e;` only when the entity is
      // declared.
      entity_declared_ = true;
      return "<!DOCTYPE NQ_CLOUD [<!ENTITY e \"value\">]>";
    default:
      // The ATTLIST gives SERVER a default Port, which a reader that follows the internal subset
      // reports on elements written without one. The comment and the instruction put further ">"
      // before the real end.
      return "<!DOCTYPE NQ_CLOUD SYSTEM \"cloud.dtd\" [\n"
             "  <!ATTLIST SERVER Port CDATA \"80\">\n"
             "  <!-- c -->\n  <?p x?>\n]>";
  }
}

// Up to two items, comments and instructions alone, because XML allows neither text nor CDATA
// outside the root element.
std::string Builder::top_level_misc() {
  std::string out;
  const std::uint32_t count = c_.below(3);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (has(kInstructionFamily) && c_.one_in(2)) {
      out += instruction(true);
    } else {
      out += comment();
    }
    out += c_.one_in(3) ? "" : "\n";
  }
  return out;
}

// Lengths are in bytes and are a floor: the loops stop after the piece that reaches them, so a
// result can run a little over. 4095 to 4097 step across a power of two.
std::size_t Builder::long_length() {
  return pick(c_, {std::size_t{1000}, std::size_t{4095}, std::size_t{4096},
                   std::size_t{4097}, std::size_t{10000}, std::size_t{30000}});
}

// Gives one character in the file's own encoding: up to four bytes in UTF-8, otherwise one. None
// of them is markup or a quote, so callers can put it in texts, values, comments, CDATA and
// instructions unescaped.
std::string Builder::raw_character() {
  switch (repertoire_) {
    case Repertoire::kUtf8:
      return pick(c_, kUtf8Characters);
    case Repertoire::kAscii:
      return pick(c_, {"~", "^", "|", "`"});
    case Repertoire::kLatin1:
    case Repertoire::kUpperHalf:
      // 0xA0 plus 0 to 0x5F covers 0xA0 to 0xFF.
      return std::string(1, static_cast<char>(0xA0 + c_.below(0x60)));
    case Repertoire::kWindows1252:
      // Draws again until the byte has a character. It ends even on exhausted `ByteChoices`, whose
      // 0 gives 0x80, a byte that is kept.
      for (;;) {
        const auto byte = static_cast<unsigned>(0x80 + c_.below(0x80));
        // The five bytes windows-1252 leaves without a character.
        if (byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 ||
            byte == 0x9D) {
          continue;
        }
        return std::string(1, static_cast<char>(byte));
      }
  }
  return "~";
}

// Also supplies attribute names and instruction targets, so what it returns must be valid as a
// name from its first character on.
std::string Builder::element_name() {
  if (!has(kNameFamily) || c_.one_in(3)) {
    return pick(c_, {"NOTE", "META", "x", "Region", "a.b-c_d"});
  }
  switch (repertoire_) {
    case Repertoire::kUtf8:
      return pick(c_, kUtf8Names);
    case Repertoire::kAscii:
      return "x";
    default: {
      // Letters in every single-byte encoding here: 0xC0 to 0xFE, but the
      // multiplication and division signs of the ISO-8859 ones.
      unsigned byte = 0xC0 + c_.below(0x3F);
      // 0xD7 and 0xF7 move up to 0xD8 and 0xF8, which are letters. 0xFF is out of range because in
      // ISO-8859-2 it is an accent mark, not a letter. The letter then goes at the end or the
      // start of the name, since XML has stricter rules for a first character.
      if (byte == 0xD7 || byte == 0xF7) ++byte;
      return c_.one_in(2) ? "caf" + std::string(1, static_cast<char>(byte))
                          : std::string(1, static_cast<char>(byte)) + "x";
    }
  }
}

std::string Builder::reference() {
  // Starts at a random set and walks up, wrapping at 5, to one that `codes_` allows: with only the
  // blanks allowed (bit 1), a draw of 3 goes 3, 4, 0, 1. The shift binds tighter than the `&`.
  std::uint32_t set = c_.below(5);
  while ((codes_ & 1U << set) == 0) set = (set + 1) % 5;
  std::uint32_t code = 0;
  switch (set) {
    case 0:
      code = pick(c_, kAsciiCodes);
      break;
    case 1:
      code = pick(c_, kBlankCodes);
      break;
    case 2:
    // Both sets use the same table, so these characters get twice the weight of the others.
    case 3:
      code = pick(c_, kLatin1Codes);
      break;
    default:
      code = pick(c_, kOtherCodes);
      break;
  }
  // Five spellings of one character; 0xE9 becomes `&#233;`, `&#0233;`, `&#xe9;`, `&#x00E9;` or
  // `&#xE9;`. A reference names a Unicode code point whatever the file's encoding, so it stays
  // valid where the encoding lacks the character.
  switch (c_.below(5)) {
    case 0:
      return "&#" + std::to_string(code) + ";";
    case 1:
      return "&#0" + std::to_string(code) + ";";
    case 2:
      return "&#x" + hex(code, false) + ";";
    case 3:
      return "&#x00" + hex(code, true) + ";";
    default:
      return "&#x" + hex(code, true) + ";";
  }
}

std::string Builder::blank_run() {
  if (!has(kBlankFamily)) return " ";
  return pick(c_, {" ", "  ", "\t", "\n", "\n    ", " \t\n ", "\n\n"});
}

// Adds pieces until both the count and the length are met, so the text is never empty. The pieces
// never include "]", so a raw ">" cannot complete "]]>", which XML forbids in character data; a
// new piece must keep to that.
std::string Builder::text_run() {
  std::string out;
  const std::size_t length =
      has(kLongFamily) && c_.one_in(4) ? long_length() : 0;
  const std::uint32_t atoms = 1 + c_.below(5);
  for (std::uint32_t i = 0; out.size() < length || i < atoms; ++i) {
    switch (c_.below(12)) {
      case 0:
      case 1:
        out += blank_run();
        break;
      case 2:
        out += raw_character();
        break;
      case 3:
      case 4:
        out += has(kReferenceFamily) ? reference() : pick(c_, kWords);
        break;
      case 5:
        // The draw for `&e;` is made only when the entity is declared, as an undeclared one would
        // make the file ill-formed.
        out += entity_declared_ && c_.one_in(2) ? std::string("&e;")
                                                : pick(c_, kEntities);
        break;
      case 6:
        out += ">";
        break;
      default:
        out += pick(c_, kWords);
        break;
    }
    // A backstop: each piece adds at least one byte, so even the longest length is reached well
    // before this.
    if (i > 100000) break;
  }
  return out;
}

// Gives what goes between the quotes and may be empty. "<" comes only as an entity or a reference,
// never raw, as XML demands of attribute values.
std::string Builder::value(char quote) {
  std::string out;
  const std::size_t length =
      has(kLongFamily) && c_.one_in(3) ? long_length() : 0;
  const std::uint32_t atoms = c_.below(5);
  // Drawn once for the whole value, so raw breaks gather in a few values instead of turning up
  // thinly in many.
  const bool breaks = has(kBlankFamily) && c_.one_in(6);
  for (std::uint32_t i = 0; out.size() < length || i < atoms; ++i) {
    switch (c_.below(14)) {
      case 0:
        out += " ";
        break;
      case 1:
        out += raw_character();
        break;
      case 2:
      case 3:
        out += has(kReferenceFamily) ? reference() : pick(c_, kWords);
        break;
      case 4:
        out += pick(c_, kEntities);
        break;
      case 5:
        // Only the quote that does not delimit the value can stand raw; the other would end it
        // early.
        out += quote == '"' ? "'" : "\"";
        break;
      case 6:
        out += ">";
        break;
      case 7:
        // A break written in a value, which XML reads as a space.
        out += breaks && c_.one_in(2) ? pick(c_, {"\t", "\n"}) : " ";
        break;
      default:
        out += pick(c_, kWords);
        break;
    }
    if (i > 100000) break;
  }
  return out;
}

// Never empty, because XML requires a blank before each attribute.
std::string Builder::tag_blank() {
  if (!has(kBlankFamily)) return " ";
  return pick(c_, {" ", " ", "  ", "\t", "\n    ", "\r\n  "});
}

// The result begins with its own blank, so callers append it straight to the tag.
std::string Builder::attribute(const std::string& name) {
  const char quote = c_.one_in(4) ? '\'' : '"';
  std::string eq = "=";
  if (has(kBlankFamily) && c_.one_in(4)) eq = pick(c_, {" = ", " =", "=\n"});
  // One choice a statement: the operands of a + are evaluated in an order
  // of each compiler's own.
  std::string out = tag_blank();
  out += name + eq + quote;
  out += value(quote);
  return out + quote;
}

std::string Builder::attributes(std::set<std::string>* names, int extra) {
  std::string out;
  for (int i = 0; i < extra; ++i) {
    std::string name = pick(c_, {"Note", "Port", "Zone", "Tag", "x1", "URL"});
    if (has(kNameFamily) && c_.one_in(2)) name = element_name();
    // XML forbids an attribute twice on one element, so a repeated name is dropped and not drawn
    // again; the element can end up with fewer than `extra`.
    if (!names->insert(name).second) continue;
    out += attribute(name);
  }
  return out;
}

std::string Builder::comment() {
  std::string body;
  const std::size_t length =
      has(kLongFamily) && c_.one_in(4) ? long_length() : 0;
  const std::uint32_t atoms = c_.below(4);
  for (std::uint32_t i = 0; body.size() < length || i < atoms; ++i) {
    switch (c_.below(6)) {
      case 0:
        body += " ";
        break;
      case 1:
        body += raw_character();
        break;
      case 2:
        // Inside a comment these are plain text, so they need no escaping.
        body += pick(c_, {">", "<", "&", "-x", "<b/>"});
        break;
      default:
        body += pick(c_, kWords);
        break;
    }
    if (i > 100000) break;
  }
  // Neither "--" inside nor "-" at the end.
  std::string safe;
  // A space goes between two hyphens: the pieces "-" and "-x" join to "--x" and become "- -x".
  for (char ch : body) {
    if (ch == '-' && !safe.empty() && safe.back() == '-') safe += ' ';
    safe += ch;
  }
  // Without this a last "-" would meet the closing mark as "--->", which is ill-formed.
  if (!safe.empty() && safe.back() == '-') safe += ' ';
  return "<!--" + safe + "-->";
}

std::string Builder::instruction(bool top_level) {
  std::string target = pick(c_, {"p", "pi", "php", "q-1", "target"});
  if (has(kNameFamily) && c_.one_in(3)) target = element_name();
  // An instruction that TinyXML reads as a declaration, now and then.
  if (c_.one_in(40)) target = "xml-stylesheet";
  // Each form below that is not empty starts with a blank, which XML needs between target and
  // data, and none holds "?>", which would end the instruction early.
  std::string data;
  // Outside the root, where TinyXML reading the rest of one as text
  // refuses the file, seldom with a ">".
  switch (top_level && !c_.one_in(6) ? 5 + c_.below(5) : c_.below(10)) {
    case 0:
      break;
    case 1:
      data = " a>b";
      break;
    case 2:
      data = " x=\"a>b\"";
      break;
    case 3:
      data = " echo $a->b; ";
      break;
    case 4:
      data = " >";
      break;
    case 5:
      data = " a ? b ";
      break;
    case 6:
      data = " " + raw_character() + " ";
      break;
    case 7:
      data = " x=\"1\"";
      break;
    default:
      data = " data";
      break;
  }
  // Once set it stays set, so it speaks for every instruction written through here, wherever it
  // stands in the file.
  if (data.find('>') != std::string::npos) config_.instruction_holds_gt = true;
  return "<?" + target + data + "?>";
}

// Empty one time in four and blanks alone one time in four, the cases where a section adds little
// or nothing to the text around it.
std::string Builder::cdata() {
  std::string body;
  switch (c_.below(4)) {
    case 0:
      break;
    case 1:
      body = pick(c_, {" ", "  ", "\n"});
      break;
    default: {
      const std::uint32_t atoms = 1 + c_.below(4);
      for (std::uint32_t i = 0; i < atoms; ++i) {
        switch (c_.below(6)) {
          case 0:
            body += pick(c_, {"<a>", "&amp;", "&#x41;", "]", ">", "&"});
            break;
          case 1:
            body += blank_run();
            break;
          case 2:
            body += raw_character();
            break;
          default:
            body += pick(c_, kWords);
            break;
        }
      }
    }
  }
  // Pieces such as "]", "]" and ">" can join to the mark that ends a section. A space after the
  // first bracket turns "]]>" into "] ]>", which cannot match again, so the loop ends. A body
  // ending in "]" needs nothing: in "]]]>" the last three characters close the section.
  for (std::size_t at = body.find("]]>"); at != std::string::npos;
       at = body.find("]]>")) {
    body.insert(at + 1, " ");
  }
  return "<![CDATA[" + body + "]]>";
}

std::string Builder::marker() {
  switch (c_.below(has(kInstructionFamily) ? 4 : 3)) {
    case 0:
      return comment();
    case 1:
      return cdata();
    // Two neighbours with nothing between them, the second always CDATA. The first is made in a
    // statement of its own to keep the order of draws fixed.
    case 2: {
      std::string out = c_.one_in(2) ? comment() : cdata();
      return out + cdata();
    }
    default:
      return instruction();
  }
}

// What stands between text and marker: nothing, a raw blank or a blank written as a reference, so
// that a blank at the seam occurs in each form.
std::string Builder::glue() {
  switch (c_.below(has(kReferenceFamily) ? 6 : 4)) {
    case 0:
    case 1:
      return "";
    case 2:
      return " ";
    case 3:
      return "\n  ";
    default:
      return pick(c_, {"&#32;", "&#x20;", "&#10;", "&#9;", "&#13;"});
  }
}

// Character data against a comment, an instruction or CDATA.
std::string Builder::seam() {
  // Either side may lack its text, so the marker can also stand at the edge of the content.
  std::string out = c_.one_in(4) ? "" : text_run();
  out += glue();
  out += marker();
  out += glue();
  if (!c_.one_in(4)) out += text_run();
  return out;
}

// Mixes up to three random items with exactly `children` SERVER elements. `depth` sets the
// indentation and also limits the nesting.
std::string Builder::content(int depth, int children) {
  std::string out;
  const std::uint32_t items = c_.below(4);
  int left = children;
  for (std::uint32_t i = 0; i < items || left > 0; ++i) {
    // Once the random items are used up, each turn must place a server. With one item and two
    // children the loop therefore takes at most three turns.
    if (left > 0 && (c_.one_in(2) || i >= items)) {
      out += c_.one_in(4) ? "" : "\n" + std::string(2 * depth + 2, ' ');
      out += server(depth + 1);
      --left;
      continue;
    }
    switch (c_.below(has(kSeamFamily) ? 7 : 4)) {
      case 0:
        out += text_run();
        break;
      case 1:
        out += marker();
        break;
      case 2:
        // Ends the recursion: content at depth 4 adds no further elements, whatever is drawn.
        if (depth < 4) out += other_element(depth + 1);
        break;
      case 3:
        out += "\n" + std::string(2 * depth + 2, ' ');
        break;
      default:
        out += seam();
        break;
    }
  }
  return out;
}

std::string Builder::server(int depth) {
  std::set<std::string> names{"Name"};
  std::string out = "<SERVER" + attribute("Name");
  if (c_.one_in(2)) {
    // Reserves the name, since `attributes` can draw URL as well.
    names.insert("URL");
    out += attribute("URL");
  }
  out += attributes(&names, static_cast<int>(c_.below(2)));
  if (c_.one_in(2)) return out + (c_.one_in(2) ? " />" : "/>");
  out += ">";
  // The address stands either in a child element of its own or not at all, with free content in
  // its place; a URL attribute may be there in both cases.
  if (c_.one_in(2)) {
    out += "<URL>" + text_run() + "</URL>";
  } else {
    out += content(depth, 0);
  }
  return out + "</SERVER" + (c_.one_in(6) ? tag_blank() : "") + ">";
}

// The name is drawn once and kept, because the end tag must repeat it exactly.
std::string Builder::other_element(int depth) {
  const std::string name = element_name();
  std::set<std::string> names;
  std::string out =
      "<" + name + attributes(&names, static_cast<int>(c_.below(2)));
  if (c_.one_in(3)) return out + "/>";
  return out + ">" + content(depth, 0) + "</" + name + ">";
}

// The index keeps the names apart. The chosen group keeps the bare name, such as "g2", so that it
// can be asked for in ASCII whatever the encoding; others may gain a reference or a raw character.
std::string Builder::group(int index, bool chosen) {
  std::string name = "g" + std::to_string(index);
  if (chosen) {
    config_.group = name;
  } else if (has(kReferenceFamily) && c_.one_in(3)) {
    name += reference();
  } else if (c_.one_in(4)) {
    name += raw_character();
  }
  std::set<std::string> names{"Name"};
  std::string out = "<SERVER_GROUP";
  // Decides whether Default stands before Name. The later branch checks it, so the attribute is
  // never written twice.
  const bool default_first = c_.one_in(5);
  const char* const defaults[] = {"0", "1", "true", "TRUE"};
  if (default_first) {
    names.insert("Default");
    out += tag_blank();
    out += "Default=\"" + std::string(pick(c_, defaults)) + "\"";
  }
  out += tag_blank() + "Name=\"" + name + "\"";
  if (!default_first && c_.one_in(3)) {
    names.insert("Default");
    out += tag_blank();
    out += "Default=\"" + std::string(pick(c_, defaults)) + "\"";
  }
  out += attributes(&names, static_cast<int>(c_.below(3)));
  // The chosen group can also be an empty element, without any servers.
  if (c_.one_in(4)) return out + (c_.one_in(2) ? " />" : "/>");
  out += ">" + content(1, static_cast<int>(c_.below(3)));
  return out + (c_.one_in(2) ? "\n  " : "") + "</SERVER_GROUP>";
}

std::string Builder::root() {
  int groups = 1 + static_cast<int>(c_.below(3));
  if (has(kLongFamily) && c_.one_in(4)) {
    // 20 to 99 groups, so that the file grows by its number of elements as well as by long values.
    groups = 20 + static_cast<int>(c_.below(80));
  }
  // Counts from 1 like the loop below, so exactly one group matches and `config_.group` is always
  // set.
  const int chosen =
      1 + static_cast<int>(c_.below(static_cast<std::uint32_t>(groups)));
  std::string out = "<NQ_CLOUD";
  if (c_.one_in(5)) out += attribute("Version");
  out += ">";
  for (int i = 1; i <= groups; ++i) {
    if (c_.one_in(4)) {
      out += content(0, 0);
    }
    out += "\n  " + group(i, i == chosen);
  }
  if (c_.one_in(3)) out += content(0, 0);
  return out + "\n</NQ_CLOUD>";
}

// The order follows XML: declaration, document type, root, with comments and instructions allowed
// between and after them.
GeneratedConfig Builder::build() {
  choose_families();
  std::string out = prolog();
  out += top_level_misc();
  if (has(kDoctypeFamily)) out += doctype() + "\n";
  out += top_level_misc();
  out += root();
  out += "\n" + top_level_misc();
  // A second top-level element, which the configuration allows; a strict
  // reader reads it as a document of its own, without the internal subset.
  entity_declared_ = false;
  if (c_.one_in(8)) {
    // The name "h1" is not reported; `group` still names one in the first element.
    out += c_.one_in(2) ? "<NQ_CLOUD><SERVER_GROUP Name=\"h1\">" + text_run() +
                              "</SERVER_GROUP></NQ_CLOUD>\n"
                        : "<EXTRA" + attribute("a") + "/>\n";
  }
  // Line ends as other systems write them: TinyXML and XML readers alike
  // read CR LF and a lone CR as LF.
  if (has(kBlankFamily) && c_.one_in(4)) {
    // Converts the finished file, so that every raw line feed changes, those in values and CDATA
    // too, while `&#10;` is untouched. Working byte by byte is sound because 0x0A is a line feed
    // and nothing else in all the encodings used.
    const std::string end = c_.one_in(3) ? "\r" : "\r\n";
    std::string converted;
    for (char ch : out) {
      if (ch == '\n') {
        converted += end;
      } else {
        // A CR that `tag_blank` wrote is kept, so its CR LF can become CR CR LF; inside a tag that
        // is just one more blank.
        converted += ch;
      }
    }
    out = converted;
  }
  config_.bytes = out;
  return config_;
}

}  // namespace

// Each call uses a new builder but goes on drawing from `choices`, so a second call with the same
// object generally gives another configuration.
GeneratedConfig generate_config(Choices& choices) {
  return Builder(choices).build();
}

// Starts fresh choices at each call, so the result depends on the seed alone.
GeneratedConfig generate_config(std::uint64_t seed) {
  SeededChoices choices(seed);
  return generate_config(choices);
}

}  // namespace velmora
