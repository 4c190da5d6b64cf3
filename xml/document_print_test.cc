// SPDX-License-Identifier: MIT
#include "xml/document_print.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "testing/xml_shapes.h"
#include "xml/tree_limits.h"

namespace velmora {
namespace {

struct PrintCase {
  const char* label;
  std::string xml;
  bool reads_back;
};

// Parses `xml`, prints it, and checks the print against the tree.
bool reads_back(const std::string& xml, std::string* printed) {
  TiXmlDocument document;
  document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  EXPECT_FALSE(document.Error()) << xml;
  DocumentPrint print;
  EXPECT_TRUE(print.make(document, 0));
  printed->assign(print.data(), print.size());
  return reads_back_as(print.data(), print.size(), digest_of(document));
}

TEST(PrintCheck, TellsAPrintThatLoadsAgainFromOneThatDoesNot) {
  const PrintCase cases[] = {
      {"plain", "<NQ_CLOUD><SERVER_GROUP Name='a' Default='1'/></NQ_CLOUD>",
       true},
      {"everything the printer handles",
       "\xEF\xBB\xBF<?xml version='1.0'?><!--c--><!DOCTYPE x><NQ_CLOUD a='&quot;&apos;&lt;'>"
       "text &amp; <![CDATA[<raw>]]><b x=\"'\"/></NQ_CLOUD>",
       true},
      // read unquoted, byte by byte; printed quoted, where the lead byte
      // takes the closing quote
      {"a value ending in a partial UTF-8 sequence",
       "\xEF\xBB\xBF<NQ_CLOUD><SERVER_GROUP Name='a' Zone=Z\xE0/></NQ_CLOUD>",
       false},
      {"a character reference in UTF-8 mode",
       "\xEF\xBB\xBF<NQ_CLOUD><SERVER_GROUP Name='a'>x&#xE0;</SERVER_GROUP></NQ_CLOUD>",
       true},
      // printed as version="">" ?>, which ends the declaration early
      {"a quote in a declaration's value",
       "<?xml version='&quot;>'?><NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>",
       false},
      // printed as version="1"0", read back as version 1: only the
      // declaration differs
      {"a quote inside a declaration's value",
       "<?xml version='1&quot;0'?><NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>",
       false},
      {"a quote inside a declaration's encoding",
       "<?xml version='1.0' encoding='UTF&quot;8'?><NQ_CLOUD><SERVER_GROUP "
       "Name='a'/></NQ_CLOUD>",
       false},
      {"a quote inside a declaration's standalone",
       "<?xml version='1.0' standalone='y&quot;s'?><NQ_CLOUD><SERVER_GROUP "
       "Name='a'/></NQ_CLOUD>",
       false},
      // the lead byte takes the "&" of the entity printed after it, and the
      // text gains "amp;" at every save
      {"a stray lead byte before an entity",
       "<?xml version='1.0' encoding='UTF-8'?><NQ_CLOUD>\xC3&amp;</NQ_CLOUD>",
       false},
      {"a stray lead byte in a value before an entity",
       "\xEF\xBB\xBF<NQ_CLOUD><SERVER_GROUP Name='\xC3&amp;'/></NQ_CLOUD>",
       false},
      // printed as a plain blank, which reading drops
      {"a blank by reference at the end of a text",
       "<NQ_CLOUD><SERVER_GROUP Name='a'>a&#32;</SERVER_GROUP></NQ_CLOUD>",
       false},
      {"blanks in a value, kept as they are",
       "<NQ_CLOUD><SERVER_GROUP Name='  a  b '>a b</SERVER_GROUP></NQ_CLOUD>",
       true},
      // not plain, so read again, node for node: siblings, children, text
      // and markup at every depth
      {"a declaration of other characters, read again whole",
       "<?xml version='1 0'?><!--c--><NQ_CLOUD><SERVER_GROUP Name='a'>"
       "<SERVER Name='s' URL='u'>t<!--d--></SERVER><SERVER/></SERVER_GROUP>"
       "<!DOCTYPE x><SERVER_GROUP Name='b'/></NQ_CLOUD><!--e-->",
       true},
  };
  for (const PrintCase& c : cases) {
    std::string printed;
    EXPECT_EQ(reads_back(c.xml, &printed), c.reads_back) << c.label << "\n"
                                                         << printed;
    // TinyXML agrees: what fails the check does not read back as it was.
    TiXmlDocument again;
    again.Parse(printed.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    TiXmlDocument first;
    first.Parse(c.xml.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    TiXmlPrinter a;
    TiXmlPrinter b;
    again.Accept(&a);
    first.Accept(&b);
    EXPECT_EQ(!again.Error() && a.Str() == b.Str(), c.reads_back) << c.label;
  }
}

// An element of the most attributes the loader takes prints as one that
// loads again; one more, as the save's `Default` may make, does not, whether
// the print is read again or the tree alone tells; and so for the nesting.
TEST(PrintCheck, ThePrintIsHeldToTheLoadersLimits) {
  const auto element_of = [](int attributes) {
    std::string xml = "<NQ_CLOUD><SERVER_GROUP Name='a'";
    for (int i = 1; i < attributes; ++i)
      xml += " a" + std::to_string(i) + "='v'";
    return xml + "/></NQ_CLOUD>";
  };
  const std::string not_plain = "<?xml version='1 0'?>";
  const PrintCase cases[] = {
      {"as many attributes as allowed", element_of(kAttributeLimit), true},
      {"one attribute more", element_of(kAttributeLimit + 1), false},
      {"as many attributes, read again",
       not_plain + element_of(kAttributeLimit), true},
      {"one more, read again", not_plain + element_of(kAttributeLimit + 1),
       false},
      {"nested as deep as allowed, read again",
       not_plain + nested(kNestingLimit), true},
  };
  for (const PrintCase& c : cases) {
    std::string printed;
    EXPECT_EQ(reads_back(c.xml, &printed), c.reads_back) << c.label;
  }
}

// TinyXML ends other markup (a DOCTYPE, an instruction) at its first ">",
// which other readers need not: a tree that holds any is read again.
TEST(PrintCheck, OnlyATreeWithoutOtherMarkupIsToldPlainByItself) {
  const struct {
    const char* label;
    const char* xml;
    bool plain;
  } cases[] = {
      {"a comment", "<!--c--><NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>",
       true},
      {"a DOCTYPE", "<!DOCTYPE x><NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>",
       false},
      {"an instruction deep down",
       "<NQ_CLOUD><SERVER_GROUP Name='a'><?p x?></SERVER_GROUP></NQ_CLOUD>",
       false},
  };
  for (const auto& c : cases) {
    TiXmlDocument document;
    document.Parse(c.xml, nullptr, TIXML_ENCODING_UNKNOWN);
    ASSERT_FALSE(document.Error()) << c.label;
    EXPECT_EQ(digest_of(document).plain, c.plain) << c.label;
  }
}

}  // namespace
}  // namespace velmora
