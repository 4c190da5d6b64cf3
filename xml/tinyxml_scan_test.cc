// SPDX-License-Identifier: MIT
#include "xml/tinyxml_scan.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testing/xml_shapes.h"
#include "xml/document_print.h"
#include "xml/encoding_table.h"

namespace velmora {
namespace {

// The text as the loader hands it over: a zero byte and padding after it.
std::string padded(const std::string& text) {
  return text + std::string(1 + kTextPadding, '\0');
}

int scan(const std::string& text, int limit = kNestingLimit) {
  return scan_text(padded(text).c_str(), limit).depth;
}

struct DepthCase {
  const char* label;
  std::string text;
  int depth;
};

const std::string kBom = "\xEF\xBB\xBF";

// Each case reads as the parser reads it; the test checks the scan against
// the tree that TinyXML itself builds from the same text.
const std::vector<DepthCase>& depth_cases() {
  static const std::vector<DepthCase> cases = {
      {"empty", "", 0},
      {"one element", "<a/>", 1},
      {"siblings", "<a><b/><b><c/></b><b/></a>", 3},
      {"several top-level elements", "<a><b/></a><a><b><c/></b></a>", 3},
      {"space inside tags", "<a  x = '1' ><b\t/></a >", 2},
      {"quoted > and / in values", "<a x='>' y=\"/>\"><b/></a>", 2},
      {"comment holding tags", "<a><!-- <b><c><d> --></a>", 1},
      {"comment ends at the first -->", "<a><!-- x --><b/>--></a>", 2},
      {"CDATA holding tags", "<a><![CDATA[<b><c>]]></a>", 1},
      {"unknown markup runs to the first >", "<a><!DOCTYPE <b>x</a>", 1},
      {"processing instruction", "<?pi x?><a><b/></a>", 2},
      {"declaration with > in a known attribute",
       "<?xml version='1>'?><a><b/></a>", 2},
      {"the known attributes in any case",
       "<?xml VERSION='1>' STANDALONE='a>b' Encoding='x>'?><a><b/></a>", 2},
      {"declaration with > in another attribute stops the parse",
       "<?xml other='a>b'?><a><b/></a>", 0},
      {"doctype with a subset stops at its ]>",
       "<!DOCTYPE a [<!ELEMENT a ANY>]><a><b/></a>", 0},
      {"text at the top level stops the parse", "<a/>junk<b><c/></b>", 1},
      {"end tag with space", "<a><b></b  ></a>", 2},
      {"mismatched end tag stops the parse", "<a><b></c><d><e/></d></b></a>",
       2},
      {"unterminated", "<a><b><c>", 3},
      {"entities in text", "<a>&lt;b&gt;&amp;&#60;&#x3c;<b/></a>", 2},
      {"a character reference runs to the next ;", "<a>&#x<b>x41;<c/></a>", 2},
      {"a bad character reference stops the parse", "<a>&#x<b>y;<c/></a>", 1},
      {"entity in a quoted value", "<a x='&#x27;'><b/></a>", 2},
      {"UTF-8 mode: a lead byte takes the < after it",
       kBom + "<a>\xC3<b></b></a><c/>", 1},
      {"UTF-8 mode: a lead byte takes a closing quote",
       kBom + "<a x='\xE0'>'><b/></a>", 2},
      {"legacy mode: no sequences",
       "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3<b/></a>", 2},
      {"declared UTF-8",
       "<?xml version='1.0' encoding='utf-8'?><a>\xC3<b></b></a>", 1},
      {"declared UTF-8 through an entity",
       "<?xml version='1.0' encoding='&#85;TF-8'?><a>\xC3<b></b></a>", 1},
      {"no encoding declared means UTF-8",
       "<?xml version='1.0'?><a>\xC3<b></b></a>", 1},
      {"only the first declaration names the encoding",
       "<?xml encoding='latin1'?><?xml encoding='utf-8'?><a>\xC3<b/></a>", 2},
      {"UTF-8 mode: marks inside tags count as space",
       kBom + "<\xEF\xBB\xBF"
              "a><b/></a>",
       2},
      {"truncated sequence at the end", kBom + "<a>x\xF0", 1},
      // the byte-order mark and two non-characters are space; nothing else
      // of their shape is
      {"a mark between attributes",
       kBom + "<a x='1'\xEF\xBB\xBF y='2'><b/></a>", 2},
      {"FFFE between attributes", kBom + "<a x='1'\xEF\xBF\xBE y='2'><b/></a>",
       2},
      {"FFFF between attributes", kBom + "<a x='1'\xEF\xBF\xBF y='2'><b/></a>",
       2},
      {"FEFE between attributes", kBom + "<a x='1'\xEF\xBB\xBE y='2'><b/></a>",
       1},
      {"FFBF between attributes", kBom + "<a x='1'\xEF\xBE\xBF y='2'><b/></a>",
       1},
      {"EEBBBF between attributes",
       kBom + "<a x='1'\xEE\xBB\xBF y='2'><b/></a>", 1},
      // character references at the edges of their digits, and past them
      {"hex digits at their edges", "<a>&#x0;&#x9;&#xa;&#xf;&#xA;&#xF;<b/></a>",
       2},
      {"decimal digits at their edges", "<a>&#0;&#9;<b/></a>", 2},
      {"a reference of no hex digit", "<a>&#xg;<b/></a>", 1},
      {"a reference of no decimal digit", "<a>&#:;<b/></a>", 1},
      {"an entity before the encoding's name",
       "<?xml version='1.0' encoding='&quot;UTF-8'?><a>\xC3<b/></a>", 2},
      // texts that end, or go wrong, inside a declaration or a tag
      {"a bad reference in a declaration's value",
       "<?xml version='&#xg;'?><a/>", 0},
      {"a bad reference in the declared encoding",
       "<?xml encoding='&#xg;'?><a/>", 0},
      {"a declaration that ends after its name", "<?xml ", 0},
      {"a declaration that ends in a field's name", "<?xml version", 0},
      {"a declaration that ends after a field's name", "<?xml version ", 0},
      {"a declaration that ends after its =", "<?xml version= ", 0},
      {"a declaration that ends in a value", "<?xml version='1", 0},
      {"a declaration field that is no name", "<?xml 1='2'?><a/>", 1},
      {"a tag that ends in an attribute's name", "<a x", 1},
      {"a text that ends at a <", "<a><", 1},
      {"an end tag cut short", "<a><b></b", 2},
      {"a tag that ends after its =", "<a x= ", 1},
      // an unquoted value ends at a blank, "/" or ">"; a quote in it stops
      // the parse
      {"an unquoted value ending at /", "<a x=1/><b/>", 1},
      {"an unquoted value ending at >", "<a x=1><b/></a>", 2},
      {"an unquoted value ending at a blank", "<a x=1\ty=2><b/></a>", 2},
      {"a single quote in an unquoted value", "<a x=1'2><b/></a>", 1},
      {"a double quote in an unquoted value", "<a x=1\"2><b/></a>", 1},
      {"an unquoted value at the end", "<a x=1", 1},
      {"an unquoted encoding", "<?xml encoding=latin1 ?><a>\xC3<b/></a>", 2},
      {"the last of two encodings",
       "<?xml encoding='latin1' encoding='UTF-8'?><a>\xC3<b/></a>", 1},
      // in quotes too, a lead byte takes the quote, and the value runs on
      {"a lead byte takes a single quote", kBom + "<a x='\xC3'><b/>'></a>", 1},
      {"a lead byte takes a double quote", kBom + "<a x=\"\xC3\"><b/>\"></a>",
       1},
      // the first and last lead byte of each length take the tag after it
      {"lead C2", kBom + "<a>\xC2<b/></a>", 1},
      {"lead DF", kBom + "<a>\xDF<b/></a>", 1},
      {"lead E0", kBom + "<a>\xE0<b/></a>", 1},
      {"lead EF", kBom + "<a>\xEF<b/></a>", 1},
      {"lead F0", kBom + "<a>\xF0<b/></a>", 1},
      {"lead F4", kBom + "<a>\xF4<b/></a>", 1},
      // bytes that lead nothing leave it
      {"no lead C1", kBom + "<a>\xC1<b/></a>", 2},
      {"no lead F5", kBom + "<a>\xF5<b/></a>", 2},
      {"deep", nested(999), 999},
  };
  return cases;
}

TEST(NestingScan, CountsTheDepthThatTheParserReaches) {
  for (const DepthCase& c : depth_cases()) {
    EXPECT_EQ(scan(c.text), c.depth) << c.label;
  }
}

TEST(NestingScan, AgreesWithTheTreeTheLibraryBuilds) {
  for (const DepthCase& c : depth_cases()) {
    TiXmlDocument document;
    document.Parse(padded(c.text).c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (document.Error()) {
      EXPECT_GE(scan(c.text), tree_depth(&document)) << c.label;
    } else {
      EXPECT_EQ(scan(c.text), tree_depth(&document)) << c.label;
    }
  }
}

// The widest element of a tree TinyXML built.
int widest_element(const TiXmlNode* top) {
  int widest = 0;
  std::vector<const TiXmlNode*> pending{top};
  while (!pending.empty()) {
    const TiXmlNode* node = pending.back();
    pending.pop_back();
    if (const TiXmlElement* element = node->ToElement()) {
      int count = 0;
      for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr;
           a = a->Next()) {
        ++count;
      }
      widest = std::max(widest, count);
    }
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
         child = child->NextSibling()) {
      pending.push_back(child);
    }
  }
  return widest;
}

// Documents put together at random from the pieces the parser tells apart,
// the same ones every run: wherever TinyXML reads one to its end, the scan
// reaches its depth, its shape and its widest element; where it gives up,
// the scan never counts less than it got.
TEST(NestingScan, AgreesWithTheLibraryOnDocumentsMadeOfItsPieces) {
  const std::vector<std::string> pieces = {
      // tags
      "<a",
      "<b",
      "<SERVER_GROUP",
      ">",
      "/>",
      "</a>",
      "</b>",
      "</SERVER_GROUP>",
      "</a >",
      "<",
      "/",
      // attributes
      " x='1'",
      " y=\"2\"",
      " z=3",
      " w='>'",
      "=",
      "'",
      "\"",
      // markup
      "<!--",
      "-->",
      "<![CDATA[",
      "]]>",
      "]",
      "-",
      "!",
      // declarations and instructions
      "<?xml version='1.0'?>",
      "<?xml encoding='latin1'?>",
      "<?xml-stylesheet href='s'?>",
      "<?pi x?>",
      "?>",
      "<!DOCTYPE x>",
      // entities
      "&amp;",
      "&#x41;",
      "&#65;",
      "&#",
      ";",
      "&",
      // text
      " ",
      "\t",
      "\n",
      "text",
      // UTF-8, with the first and last lead byte of each length and bytes that
      // lead nothing
      "\xC3",
      "\xC3\xBC",
      "\xE2\x82",
      "\xE2\x82\xAC",
      "\xEF\xBB\xBF",
      "\xF0\x9F\x98\x80",
      "\xF0",
      "\xC2",
      "\xDF",
      "\xE0",
      "\xEF",
      "\xF4",
      "\xC2\x80",
      "\xF4\x80\x80\x80",
      "\xC1",
      "\xF5",
      "\x80",
      // what may begin a name, and what may only follow
      "<z",
      "<A",
      "<Z",
      "<_",
      "<\x7F",
      "<\x7E",
      "<1",
      "<:",
      "<-",
      "a",
      "z",
      "A",
      "Z",
      "0",
      "9",
      ".",
      ":",
      "_",
      "\x7F",
      "\x7E",
      " Zz='1'",
      " _a.b-c:d9='2'",
  };
  std::mt19937 random(20261224);
  int complete = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    if (round % 3 == 0) text = "\xEF\xBB\xBF";
    const int count = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    TiXmlDocument document;
    document.Parse(padded(text).c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    const TextScan scan =
        scan_text(padded(text).c_str(), kNestingLimit, ScanShape::kHash);
    const int built = tree_depth(&document);
    EXPECT_GE(scan.depth, built) << text;
    if (document.Error()) continue;
    EXPECT_EQ(scan.depth, built) << text;
    EXPECT_EQ(scan.widest, widest_element(&document)) << text;
    if (!scan.complete) continue;
    ++complete;
    EXPECT_EQ(scan.shape, full_digest_of(document).shape) << text;
  }
  // Enough of them read to their ends for the shapes to be compared.
  EXPECT_GT(complete, 5000);
}

TEST(NestingScan, StopsOnceTheLimitIsPassed) {
  EXPECT_EQ(scan(nested(1000)), 1000);
  EXPECT_EQ(scan(nested(1001)), 1001);
  EXPECT_EQ(scan(nested(50000)), 1001);
  // The limit itself is within it: such a text is read to its end.
  const TextScan at_limit = scan_text(padded(nested(1000)).c_str(), 1000);
  EXPECT_TRUE(at_limit.complete);
  EXPECT_EQ(at_limit.depth, 1000);
  EXPECT_FALSE(scan_text(padded(nested(1001)).c_str(), 1000).complete);
  // An element of exactly as many attributes as allowed does not end the
  // measure: the nesting after it is still counted.
  std::string wide = "<w";
  for (int i = 0; i < kAttributeLimit; ++i) {
    wide += " a" + std::to_string(i) + "='1'";
  }
  const TextScan measured =
      scan_text(padded(wide + "/>" + nested(1001)).c_str(), 1000);
  EXPECT_EQ(measured.widest, kAttributeLimit);
  EXPECT_EQ(measured.depth, 1001);
  EXPECT_EQ(scan("<a><b><c/></b></a>", 2), 3);
  // A self-closing element counts as a level too.
  EXPECT_EQ(scan(nested(999).insert(std::size_t{999} * 3, "<y/>")), 1000);
}

// A reference past ASCII in a file that declares a single-byte encoding is
// kept exactly where the table says its byte stands for it, under every
// name the table gives, in upper case as files often write it.
TEST(ReferenceScan, EveryNameOfAnEncodingFindsItsOwnBytes) {
  for (std::size_t i = 0; i < kEncodingNameCount; ++i) {
    const EncodingName& entry = kEncodingNames[i];
    std::string name(kEncodingNameText + entry.name, entry.length);
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const SelfBytes& bytes = kEncodingSets[entry.set];
    for (unsigned code = 0x80; code <= 0xFF; ++code) {
      const std::string text = "<?xml version='1.0' encoding='" + name +
                               "'?><a v='&#" + std::to_string(code) + ";'/>";
      const bool refused =
          scan_text(padded(text).c_str(), kNestingLimit).change ==
          ValueChange::kReference;
      ASSERT_EQ(refused, !bytes.has(code)) << name << " " << code;
    }
  }
}

}  // namespace
}  // namespace velmora
