// SPDX-License-Identifier: MIT
// Values that TinyXML would read otherwise than any XML reader reads them:
// the built binary refuses each file and leaves it as it was, and saves a
// file that holds the same values in a form TinyXML keeps.

#include <gtest/gtest.h>

#include <string>

#include "testing/printed_lines.h"
#include "testing/run_program.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

// The declarations are char arrays, so `kUtf8 + cloud(...)` compiles only because cloud() returns
// a std::string; where a literal stands before one, as in the case with a comment ahead of kAscii,
// one side has to be made a std::string first.
const char kUtf8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char kAscii[] = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n";
// With this encoding a character up to 0xFF fits one byte: `&#xE9;` is saved as the byte E9, while
// `&#x20AC;` is refused. After a byte-order mark the same declaration no longer counts, and
// `&#x20AC;` is saved as E2 82 AC.
const char kLatin1[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// A configuration whose group `a` has `attributes` and holds `content`.
std::string cloud(const std::string& attributes,
                  const std::string& content = "") {
  // Nothing is put between the group's tags and `content`, so the blanks and seams of a text are
  // exactly those the case spells out. `attributes` must bring its own leading blank: " N=\"1\""
  // gives `<SERVER_GROUP Name="a" N="1">`.
  return "<NQ_CLOUD>\n  <SERVER_GROUP Name=\"a\"" + attributes + ">" + content +
         "</SERVER_GROUP>\n</NQ_CLOUD>\n";
}

struct ValueCase {
  const char* label;
  // Both the input and the expected result, since a refused file must come out byte for byte as it
  // went in.
  std::string bytes;
};

TEST(ChangedValues, AFileWhoseValueTinyXmlWouldChangeIsRefusedAndKept) {
  // The references out of range stand after kUtf8, an encoding that can hold every character, so
  // their refusal must come from the reference itself and not from the encoding. Without a
  // declaration the limit is ASCII: `&#xE9;` is refused here, while `&#x7F;` is saved in the test
  // below.
  const ValueCase cases[] = {
      {"no declaration, a reference past ASCII", cloud(" Note=\"caf&#xE9;\"")},
      {"no declaration, a reference of three bytes", cloud(" P=\"&#x20AC;5\"")},
      {"no declaration, a reference of four bytes", cloud(" E=\"&#x1F600;\"")},
      {"no declaration, a reference in a text", cloud("", "&#x2776;")},
      {"declared ASCII, a reference past it",
       kAscii + cloud(" Lang=\"&#235;\"")},
      {"declared ISO-8859-1, a reference past it",
       kLatin1 + cloud(" Price=\"&#x20AC;\"")},
      {"declared in another single-byte encoding, a reference past ASCII",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" +
           cloud(" N=\"&#233;\"")},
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
  };
  TempFolder temp;
  for (const ValueCase& c : cases) {
    const std::string path = temp.write("cloud.xml", c.bytes);
    // The group asked for is the one cloud() writes, so a missing group cannot be what stops the
    // run.
    const RunResult run = run_velmora({path, "a"});
    EXPECT_EQ(run.status, 2) << c.label;
    EXPECT_EQ(run.out, kCheckFailed2) << c.label;
    // Checked apart from the status, because a run could report the failure after it had already
    // written to the file.
    EXPECT_EQ(read_file(path), c.bytes) << c.label;
  }
}

// Only a fragment is expected, because a save also changes other parts of the file, such as the
// group's Default.
struct KeptCase {
  const char* label;
  std::string bytes;
  // What the saved file must hold: the value as TinyXML writes it.
  std::string kept;
};

// Several cases are the near neighbours of refused ones and mark where the limit lies:
// `&#x10FFFF;` is saved but `&#x110000;` refused, and `envelope <!-- c -->. This` is saved but the
// same text without the blank before the comment is refused.
TEST(ChangedValues, AFileWhoseValuesTinyXmlKeepsIsSavedWithThem) {
  // The fragment with the euro sign is split into two literals because `\xAC5` would take the 5 as
  // a further hex digit. The one with `N='AB` has single quotes because TinyXML chooses them when
  // a value holds a double quote, here from `&quot;`. Fragments such as `>...<` include the
  // neighbouring tags' brackets, so they also show that nothing was added around the text.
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
      // The mark makes it UTF-8 to TinyXML, whatever is declared after it.
      {"a BOM then a declaration of Latin-1",
       std::string("\xEF\xBB\xBF") + kLatin1 + cloud("", "&#x20AC;"),
       ">\xE2\x82\xAC<"},
      {"a BOM, a reference past ASCII",
       "\xEF\xBB\xBF" + cloud(" N=\"caf&#xE9;\""), "N=\"caf\xC3\xA9\""},
      {"ISO-8859-1, a reference up to 0xFF",
       kLatin1 + cloud(" N=\"caf&#xE9;\""), "N=\"caf\xE9\""},
      {"an alias of ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"latin1\"?>" + cloud(" N=\"&#255;\""),
       "N=\"\xFF\""},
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
      {"a comment with a blank at its seam",
       kUtf8 + cloud("", "envelope <!-- c -->. This"), "envelope"},
      // TinyXML prints the declaration's fields as it read them.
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
  // The folder is shared, and each case writes cloud.xml anew before its run, so no Default from
  // an earlier save is left to be found.
  TempFolder temp;
  for (const KeptCase& c : cases) {
    const std::string path = temp.write("cloud.xml", c.bytes);
    const RunResult run = run_velmora({path, "a"});
    // The output is printed with the label, since it tells why a file that should be saved was
    // refused.
    EXPECT_EQ(run.status, 0) << c.label << ": " << run.out;
    const std::string saved = read_file(path);
    EXPECT_NE(saved.find(c.kept), std::string::npos)
        << c.label << ": " << saved;
    // No input here holds a Default, so finding one proves that the run saved. The check above
    // cannot prove it alone: with windows-1252, for example, the expected fragment is already in
    // the input.
    EXPECT_NE(saved.find("Default=\"1\""), std::string::npos) << c.label;
  }
}

}  // namespace
}  // namespace velmora
