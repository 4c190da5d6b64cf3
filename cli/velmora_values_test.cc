// SPDX-License-Identifier: MIT
// Values that TinyXML would read otherwise than any XML reader reads them:
// the built binary refuses each file and leaves it as it was, and saves a
// file that holds the same values in a form TinyXML keeps, which a strict
// reader reads as the file it came from.

#include <gtest/gtest.h>

#include <string>

#include "config/group_registry.h"
#include "testing/printed_lines.h"
#include "testing/run_program.h"
#include "testing/strict_reading.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

// The groups' Default, which a save sets.
const MarkedAttribute kGroups{kRootElement, kGroupElement, kDefaultAttribute};

// Each declaration ends in a line feed, so the root starts on a line of its own. These constants
// are char arrays: `kUtf8 + cloud(...)` compiles because cloud() returns a std::string, but two of
// them side by side need one wrapped, as in `kUtf8 + std::string(kAscii)`.
const char kUtf8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// ASCII ends at 0x7F, so a reference such as `&#235;` names a character that no byte of a file
// declared this way can stand for.
const char kAscii[] = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n";
// ISO-8859-1 gives the characters up to U+00FF the byte of the same number. That makes 0xFF the
// border between the two tests: `&#xE9;` is kept as the byte 0xE9, while `&#x20AC;` is refused.
const char kLatin1[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
// U+FEFF in UTF-8. Put before a declaration of another encoding it contradicts that declaration,
// and such a file is refused even where its values are ASCII alone. Before `kLatin1` or `kAscii`
// it needs a std::string between them, as both are arrays.
const char kBom[] = "\xEF\xBB\xBF";

// A declaration of `encoding`.
std::string decl(const std::string& encoding) {
  // The name is pasted in as it is, so it must hold no double quote. Cases about quotes, entities,
  // upper case or a missing encoding spell their declaration out by hand instead. For "UTF-8" the
  // result equals kUtf8 byte for byte.
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n";
}

// A configuration whose group `a` has `attributes` and holds `content`.
std::string cloud(const std::string& attributes,
                  const std::string& content = "") {
  // Nothing is escaped or added. `attributes` must begin with a blank, since it follows the
  // closing quote of the name: ` N="1"` gives `Name="a" N="1">`. `content` touches the tags on
  // both sides, so in `cloud("", "&#32;a")` the reference is the very first thing in the text. A
  // blank or line end added here would change what the cases about the edges of a text test.
  return "<NQ_CLOUD>\n  <SERVER_GROUP Name=\"a\"" + attributes + ">" + content +
         "</SERVER_GROUP>\n</NQ_CLOUD>\n";
}

// Holds no expected result, because the outcome is the same for the whole table: status 2, the one
// message, and the bytes as they were.
struct ValueCase {
  // The only thing that tells a failing case from its neighbours, as they share one file name.
  const char* label;
  // The whole file, written and later compared byte for byte. Built by joining C strings, so a
  // zero byte cannot be put in by a literal: the case of the reference zero writes `&#0;` as text.
  std::string bytes;
};

// Each case goes through the built binary, not a function of it, so reading, checking and the
// decision not to save are tested together. A new case belongs here if TinyXML's reading, or what
// it would write back, differs from the file for a strict reader. Where a near neighbour is kept,
// add that one to the second test, so that the border is held from both sides.
TEST(ChangedValues, AFileWhoseValueTinyXmlWouldChangeIsRefusedAndKept) {
  // Outside UTF-8, TinyXML stores a numeric reference as one byte, its low eight bits: `&#x20AC;`
  // would become 0xAC. In windows-1252 the euro sign is the byte 0x80, so `&#8364;` is lost and
  // `&#x80;` would turn into a euro sign. Literal tabs and line ends in a value are another kind:
  // an XML reader turns them into blanks, while TinyXML would write them back as `&#x09;` or
  // `&#x0A;`, which stay a tab and a line feed.
  const ValueCase cases[] = {
      {"no declaration, a reference past ASCII", cloud(" Note=\"caf&#xE9;\"")},
      {"no declaration, a reference of three bytes", cloud(" P=\"&#x20AC;5\"")},
      {"no declaration, a reference of four bytes", cloud(" E=\"&#x1F600;\"")},
      {"no declaration, a reference in a text", cloud("", "&#x2776;")},
      {"declared ASCII, a reference past it",
       kAscii + cloud(" Lang=\"&#235;\"")},
      {"declared ISO-8859-1, a reference past it",
       kLatin1 + cloud(" Price=\"&#x20AC;\"")},
      {"windows-1252, a reference to a character its byte 0x80 stands for",
       decl("windows-1252") + cloud(" N=\"&#8364;\"")},
      {"windows-1252, a reference to U+0080, which its byte 0x80 is not",
       decl("windows-1252") + cloud(" N=\"&#x80;\"")},
      {"ISO-8859-15, a reference to the character its byte 0xA4 replaced",
       decl("ISO-8859-15") + cloud(" N=\"&#xA4;\"")},
      {"ISO-8859-2, a reference to a byte that stands for another character",
       decl("ISO-8859-2") + cloud(" N=\"&#xE8;\"")},
      {"an encoding whose byte 0x40 is the section sign, a reference to @",
       decl("DIN_66003") + cloud(" N=\"&#64;\"")},
      {"an encoding glibc does not name, a reference past ASCII",
       decl("latin-1") + cloud(" N=\"&#233;\"")},
      {"UTF8 without its hyphen, a reference past ASCII",
       decl("UTF8") + cloud(" N=\"&#xE9;\"")},
      {"a name that begins with UTF-8, a reference past ASCII in a text",
       decl("utf-8-mac") + cloud("", "&#x20AC;")},
      {"UTF8 without its hyphen, a byte-order mark where a text begins",
       decl("UTF8") + cloud("", "\xEF\xBB\xBFmark")},
      {"an upper-case declaration names the encoding",
       "<?XML version=\"1.0\" encoding=\"US-ASCII\"?>" +
           cloud(" L=\"&#235;\"")},
      {"a comment before the declaration of ASCII",
       "<!-- c -->" + std::string(kAscii) + cloud(" L=\"&#235;\"")},
      {"the reference zero", kUtf8 + cloud(" Z=\"a&#0;b\"")},
      {"a surrogate", kUtf8 + cloud(" S=\"&#xD800;\"")},
      {"the last surrogate", kUtf8 + cloud(" S=\"&#xDFFF;\"")},
      {"past the last character", kUtf8 + cloud(" B=\"&#x110000;\"")},
      {"a reference of many digits", kUtf8 + cloud(" B=\"&#99999999999;\"")},
      {"a reference without digits", kUtf8 + cloud(" B=\"&#x;\"")},
      {"an entity of an external DTD",
       "<!DOCTYPE NQ_CLOUD SYSTEM \"cloud.dtd\">\n" +
           cloud(" U=\"https://&host;/api\"")},
      {"a bare ampersand", kUtf8 + cloud(" Team=\"R&D\"")},
      {"a bare ampersand in a text", kUtf8 + cloud("", "R&D")},
      {"an unknown entity like a known one", kUtf8 + cloud(" X=\"&ampx;\"")},
      {"a reference without its semicolon, a later one closing it",
       kUtf8 + cloud(" X=\"&#65 y;\"")},
      {"a reference in the declaration",
       "<?xml version=\"1.&#48;\"?>" + cloud(" N=\"1\"")},
      {"a double quote in the declaration's version in single quotes",
       "<?xml version='1.0\" ?><NQ_CLOUD id='?>\n" + cloud(" N=\"1\"")},
      {"a double quote in the declaration's encoding in single quotes",
       "<?xml version=\"1.0\" encoding='UTF-8\"'?>" + cloud(" N=\"1\"")},
      {"an entity in the declaration",
       "<?xml version=\"1.0\" encoding=\"UTF&amp;8\"?>" + cloud(" N=\"1\"")},
      {"a tab in a value", kUtf8 + cloud(" Note=\"a\tb\"")},
      {"a line feed in a value", kUtf8 + cloud(" Note=\"one\ntwo\"")},
      {"a CR LF in a value", kUtf8 + cloud(" Note=\"one\r\ntwo\"")},
      {"a text interrupted by a comment",
       kUtf8 + cloud("", "envelope<!-- c -->. This")},
      {"a text interrupted by an instruction",
       kUtf8 + cloud("", "one<?pi x?>two")},
      {"a text before a CDATA section", kUtf8 + cloud("", "a<![CDATA[b]]>")},
      {"a CDATA section before a text", kUtf8 + cloud("", "<![CDATA[a]]>b")},
      {"a byte-order mark where a text begins",
       kUtf8 + cloud("", "\xEF\xBB\xBFmark")},
      {"a byte-order mark after a comment",
       "\xEF\xBB\xBF" + cloud("", "x <!-- c -->\xEF\xBB\xBFy")},
      {"adjacent CDATA sections",
       kUtf8 + cloud("", "<![CDATA[abc]]><![CDATA[def]]><![CDATA[ghi]]>")},
      {"an instruction whose data holds >", kUtf8 + cloud("", "<?p a>b?>")},
      {"an instruction of a script holding ->",
       kUtf8 + cloud("", "<?php echo $a->b; ?>")},
      {"an instruction holding > in quotes",
       kUtf8 + cloud("", "<?p x=\"a>b\"?>")},
      {"an instruction cut short, a later one taking the elements between",
       kUtf8 + cloud("", "<A><?p a>b?></A><B/><A><?q ?></A>")},
      {"an instruction before the root holding >",
       "<?p a>b?>" + cloud(" N=\"1\"")},
      {"an instruction that never ends", cloud(" N=\"1\"") + "<?p end"},
      {"an instruction that never ends, on a ?",
       cloud(" N=\"1\"") + "<?p end?"},
      {"a DOCTYPE with an internal subset",
       "<!DOCTYPE NQ_CLOUD [<!ELEMENT NQ_CLOUD ANY>]>" + cloud(" N=\"1\"")},
      {"a DOCTYPE whose literal holds >",
       "<!DOCTYPE NQ_CLOUD SYSTEM \"a>b.dtd\">" + cloud(" N=\"1\"")},
      {"a byte-order mark, a declaration of ISO-8859-1, a reference",
       kBom + std::string(kLatin1) + cloud(" N=\"&#xE9;\"")},
      {"a byte-order mark, a declaration of ISO-8859-1, ASCII alone",
       kBom + std::string(kLatin1) + cloud(" N=\"1\"")},
      {"a byte-order mark, a declaration of windows-1252",
       kBom + decl("windows-1252") + cloud("", "&#8364;")},
      {"a byte-order mark, a declaration of US-ASCII",
       kBom + std::string(kAscii) + cloud(" N=\"&#xE9;\"")},
      {"a byte-order mark, a declaration of UTF8",
       kBom + decl("UTF8") + cloud(" N=\"1\"")},
      {"a byte-order mark, a comment, then a declaration of ISO-8859-1",
       kBom + std::string("<!-- c -->") + kLatin1 + cloud(" N=\"1\"")},
      {"a byte-order mark, an upper-case declaration of KOI8-R",
       kBom + std::string("<?XML version=\"1.0\" encoding=\"KOI8-R\"?>") +
           cloud(" N=\"1\"")},
      {"a space by reference where a text ends", cloud("", "a&#32;")},
      {"a space by reference where a text begins", kUtf8 + cloud("", "&#32;a")},
      {"a space by hexadecimal reference where a text begins",
       kUtf8 + cloud("", "&#x0020;a")},
      {"a space by reference with zeros where a text ends",
       kUtf8 + cloud("", "a&#0032;")},
      {"a space by reference beside a blank", kUtf8 + cloud("", "a&#32; b")},
      {"a space by reference after a blank", kUtf8 + cloud("", "a \n&#32;b")},
      {"two spaces by reference", kUtf8 + cloud("", "a&#32;&#x20;b")},
      {"a space by reference after an element",
       kUtf8 + cloud("", "<SERVER Name=\"s\" URL=\"u\"/>&#32;b")},
      {"a space by reference after a comment, at the seam",
       kUtf8 + cloud("", "a<!--c-->&#32;b")},
      {"a space by reference before a comment, at the seam",
       kUtf8 + cloud("", "a&#32;<!--c-->b")},
      {"U+FEFF by reference where a text begins",
       kUtf8 + cloud("", "&#xFEFF;mark")},
      {"U+FEFF by reference alone", kUtf8 + cloud("", " &#65279; ")},
      {"U+FFFF by reference where a text begins",
       kUtf8 + cloud("", "&#xFFFF;mark")},
      {"a text after a comment that begins like a blank's reference",
       kUtf8 + cloud("", "a<!--c-->x#32;")},
  };
  // One folder serves the whole table, and the cases write the same name in turn.
  TempFolder temp;
  for (const ValueCase& c : cases) {
    const std::string path = temp.write("cloud.xml", c.bytes);
    // "a" is the group that cloud() writes, so the run asks for a group that the file does hold.
    const RunResult run = run_velmora({path, "a"});
    // EXPECT rather than ASSERT, so that one failing case does not hide those after it.
    EXPECT_EQ(run.status, 2) << c.label;
    // Compared whole: a further line of output fails too.
    EXPECT_EQ(run.out, kCheckFailed2) << c.label;
    // The status alone would not show a file that was rewritten before the refusal. Comparing
    // bytes also catches a rewrite that means the same in XML, such as other quotes or blanks.
    EXPECT_EQ(read_file(path), c.bytes) << c.label;
  }
}

// `kept` is searched for as a plain substring, so it carries delimiters where the edges matter:
// `>b&#x0A;<` shows that nothing stands around the text. A hexadecimal escape takes in every hex
// digit that follows, which is why some literals are split: `\xAC` directly followed by `5` would
// be read as one escape.
struct KeptCase {
  // Printed with the saved file when a case fails.
  const char* label;
  // Used twice: written as the input, then given to the strict comparison as what the saved file
  // has to match.
  std::string bytes;
  // What the saved file must hold: the value as TinyXML writes it.
  std::string kept;
};

// Two checks complement each other. The substring pins the exact bytes TinyXML writes, and the
// strict comparison covers the rest of the document, which matters where `kept` names only a part,
// such as `envelope`.
TEST(ChangedValues, AFileWhoseValuesTinyXmlKeepsIsSavedWithThem) {
  // The saved form may differ from the input as long as it reads the same. A tab given as `&#9;`
  // comes back as `&#x09;`, and a value that holds a double quote is written between single
  // quotes. A space by reference is kept between words, where `a&#32;b` becomes `a b`, though the
  // first test has it refused at the edge of a text. A text of blanks alone goes, and its group is
  // written as an empty element, ending in `Default="1" />`.
  const KeptCase cases[] = {
      {"UTF-8, a reference of three bytes", kUtf8 + cloud(" P=\"&#x20AC;5\""),
       "P=\"\xE2\x82\xAC"
       "5\""},
      {"UTF-8, a reference past ASCII", kUtf8 + cloud(" N=\"caf&#233;\""),
       "N=\"caf\xC3\xA9\""},
      {"UTF-8, a reference of four bytes", kUtf8 + cloud("", "&#x1F600;"),
       ">\xF0\x9F\x98\x80<"},
      {"no declaration means UTF-8 once declared without encoding",
       "<?xml version=\"1.0\"?>" + cloud(" E=\"&#x2776;\""),
       "E=\"\xE2\x9D\xB6\""},
      {"a BOM then a declaration of UTF-8",
       kBom + std::string(kUtf8) + cloud("", "&#x20AC;"), ">\xE2\x82\xAC<"},
      {"the first declaration names the encoding, not a second one",
       kUtf8 + std::string(kAscii) + cloud(" N=\"&#xE9;\""), "N=\"\xC3\xA9\""},
      {"a byte-order mark and a first declaration of UTF-8, a second of "
       "ISO-8859-1",
       kBom + std::string(kUtf8) + kLatin1 + cloud(" N=\"&#xE9;\""),
       "N=\"\xC3\xA9\""},
      {"UTF8 without its hyphen, references within ASCII",
       decl("UTF8") + cloud(" N=\"&#65;&#x7F;\""), "N=\"A\x7F\""},
      {"UTF-8 in lower case", decl("utf-8") + cloud(" N=\"caf&#xE9;\""),
       "N=\"caf\xC3\xA9\""},
      {"a BOM, a reference past ASCII",
       "\xEF\xBB\xBF" + cloud(" N=\"caf&#xE9;\""), "N=\"caf\xC3\xA9\""},
      {"ISO-8859-1, a reference up to 0xFF",
       kLatin1 + cloud(" N=\"caf&#xE9;\""), "N=\"caf\xE9\""},
      {"an alias of ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"latin1\"?>" + cloud(" N=\"&#255;\""),
       "N=\"\xFF\""},
      {"windows-1252, a reference to a byte that stands for itself",
       decl("windows-1252") + cloud(" N=\"&#233;\""), "N=\"\xE9\""},
      {"cp1252, the last byte", decl("cp1252") + cloud("", "&#xFF;"), ">\xFF<"},
      {"ISO8859-1 without its hyphen", decl("ISO8859-1") + cloud("", "&#xE9;"),
       ">\xE9<"},
      {"ISO-8859-15, a byte it shares with ISO-8859-1",
       decl("ISO-8859-15") + cloud(" N=\"&#xE9;\""), "N=\"\xE9\""},
      {"ISO-8859-2, a byte it shares with ISO-8859-1",
       decl("iso-8859-2") + cloud(" N=\"&#xE9;\""), "N=\"\xE9\""},
      {"KOI8-R, references within ASCII",
       decl("KOI8-R") + cloud(" N=\"&#65;&#x7E;\""), "N=\"A~\""},
      {"a single-byte encoding, its own bytes",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" +
           cloud(" N=\"caf\xE9 \x80\""),
       "N=\"caf\xE9 \x80\""},
      {"no declaration, references within ASCII",
       cloud(" N=\"&#65;&#x42;&#x7F;&lt;&amp;&gt;&quot;&apos;\""),
       "N='AB\x7F&lt;&amp;&gt;&quot;&apos;'"},
      {"UTF-8, the last character", kUtf8 + cloud(" L=\"&#x10FFFF;\""),
       "L=\"\xF4\x8F\xBF\xBF\""},
      {"references to a tab and a line end",
       kUtf8 + cloud(" N=\"a&#9;b&#10;c\""), "N=\"a&#x09;b&#x0A;c\""},
      {"a space by reference at a value's edges", cloud(" N=\"&#32;a&#32;\""),
       "N=\" a \""},
      {"a space by reference between words", cloud("", "a&#32;b"), ">a b<"},
      {"a text of blanks by reference alone",
       cloud(" N=\"1\"", "&#32;&#9;&#13;"), "N=\"1\" Default=\"1\" />"},
      {"a tab by reference where a text begins", cloud("", "&#9;b"),
       ">&#x09;b<"},
      {"a line end by reference where a text ends", cloud("", "b&#10;"),
       ">b&#x0A;<"},
      {"a carriage return by reference where a text begins",
       cloud("", "&#13;b"), ">&#x0D;b<"},
      {"a line end by reference after a comment, at the seam",
       kUtf8 + cloud("", "a<!--c-->&#10;b"), "&#x0A;b"},
      {"a tab by reference before a comment, at the seam",
       kUtf8 + cloud("", "a&#9;<!--c-->b"), "a&#x09;"},
      {"a carriage return by reference after a CDATA section",
       kUtf8 + cloud("", "<![CDATA[a]]>&#13;b"), "&#x0D;b"},
      {"U+FEFF by reference within a text", kUtf8 + cloud("", "a&#xFEFF;b"),
       "a\xEF\xBB\xBF"
       "b"},
      {"an instruction ended as XML ends it", kUtf8 + cloud("", "<?p a?b?>"),
       "<?p a?b?>"},
      {"a DOCTYPE of an external subset",
       "<!DOCTYPE NQ_CLOUD SYSTEM \"cloud.dtd\">" + cloud(" N=\"1\""),
       "<!DOCTYPE NQ_CLOUD SYSTEM \"cloud.dtd\">"},
      {"a comment with a blank at its seam",
       kUtf8 + cloud("", "envelope <!-- c -->. This"), "envelope"},
      // TinyXML prints the declaration's fields as it read them.
      {"a single quote in the declaration's version in double quotes",
       "<?xml version=\"1'0\"?>" + cloud(" N=\"1\""), "version=\"1'0\""},
      {"a tab in the declaration's version",
       "<?xml version=\"1.0\t\"?>" + cloud(" N=\"1\""), "version=\"1.0\t\""},
      {"a comment with a blank after it",
       kUtf8 + cloud("", "envelope<!-- c --> . This"), "envelope"},
      {"a comment, then an element between two texts",
       kUtf8 + cloud("", "a<!-- c --><SERVER Name=\"s\" URL=\"u\"/>b"),
       "<SERVER Name=\"s\" URL=\"u\" />"},
      {"an element, then a comment between two texts",
       kUtf8 + cloud("", "<SERVER Name=\"s\" URL=\"u\">x</SERVER><!-- c -->y"),
       "<!-- c -->"},
      {"a CDATA section of a blank between two words",
       kUtf8 + cloud("", "a<![CDATA[ ]]>b"), "<![CDATA[ ]]>"},
      {"a CDATA section that begins with a blank",
       kUtf8 + cloud("", "a<![CDATA[ b]]>"), "<![CDATA[ b]]>"},
      {"a CDATA section alone", kUtf8 + cloud("", "<![CDATA[a<b]]>"),
       "<![CDATA[a<b]]>"},
      {"CDATA sections apart", kUtf8 + cloud("", "<![CDATA[a]]> <![CDATA[b]]>"),
       "<![CDATA[b]]>"},
      {"several top-level elements",
       cloud(" N=\"1\"") + "<NQ_CLOUD><SERVER_GROUP Name=\"b\"/></NQ_CLOUD>\n",
       "Name=\"b\" />"},
  };
  TempFolder temp;
  for (const KeptCase& c : cases) {
    // The file there is the one the run before has saved, so it has to be written anew for each
    // case.
    const std::string path = temp.write("cloud.xml", c.bytes);
    const RunResult run = run_velmora({path, "a"});
    // The output is shown because a refusal, the likeliest failure here, says so there.
    EXPECT_EQ(run.status, 0) << c.label << ": " << run.out;
    // Read once, after the run has ended, so that the checks below judge the same bytes.
    const std::string saved = read_file(path);
    // Only presence is checked: neither the place nor the number of matches counts.
    EXPECT_NE(saved.find(c.kept), std::string::npos)
        << c.label << ": " << saved;
    // No input holds a Default, so finding one proves that the run did save. Without this check, a
    // run that left the file alone could pass wherever `kept` already stands in the input.
    EXPECT_NE(saved.find("Default=\"1\""), std::string::npos) << c.label;
    // Filled by the comparison below, and new for each case so that no earlier explanation is
    // shown.
    std::string detail;
    // Passes on any verdict but kDiffers, so a case does not need the two files to be proved
    // equal. `kGroups` names the Default attribute, which the saved file has and the input lacks.
    // The comparison runs before the message is put together, so `detail` is already filled when
    // it is printed.
    EXPECT_NE(compare_strictly(c.bytes, saved, kGroups, &detail),
              StrictVerdict::kDiffers)
        << c.label << "\n"
        << detail;
  }
}

}  // namespace
}  // namespace velmora
