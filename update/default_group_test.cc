// SPDX-License-Identifier: MIT
#include "update/default_group.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testing/marking_cases.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

// Tests the marking of the default group, both in a parsed document and in a file on disk. Every
// marking case goes through both routes and must give the same expected text, apart from the line
// ends of the system. The other tests cover refusals, which must return 2 and leave the file's
// bytes alone, and compare a saved file with what TinyXML itself would write.
std::string printed(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  document.Accept(&printer);
  return printer.Str();
}

// Parses, marks and prints in memory, without any file. The XML goes into the failure message
// because the line reported is this helper's, the same for every case.
std::string marked(const char* xml, const char* name) {
  TiXmlDocument document;
  document.Parse(xml);
  EXPECT_EQ(zeph_mark_default_group(&document, name), 0) << xml;
  return printed(document);
}

// gtest builds a new fixture for each case and test, so each starts with an empty folder of its
// own.
class MarkedByTheUpdate : public ::testing::TestWithParam<MarkingCase> {
 protected:
  TempFolder temp_;
};

TEST_P(MarkedByTheUpdate, InTheDocument) {
  EXPECT_EQ(marked(GetParam().file, GetParam().group), GetParam().saved);
}

// `text` as a file written in text mode holds it here: with the line ends
// that the C library writes on this system, as TinyXML's SaveFile does.
std::string in_text_mode(const std::string& text, const std::string& probe) {
  { std::ofstream(probe) << '\n'; }
  // read_file opens in binary, so this is the line end as stored: one byte on POSIX, "\r\n" on
  // Windows. The block above has closed the stream, so the bytes are written by now.
  const std::string line_end = read_file(probe);
  // Removed at once, so that the probe does not turn up when a test lists the folder.
  std::remove(probe.c_str());
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += line_end;
    } else {
      out += c;
    }
  }
  return out;
}

TEST_P(MarkedByTheUpdate, InTheFile) {
  const std::string path = temp_.write("cloud.xml", GetParam().file);
  EXPECT_EQ(zeph_set_xml_default_group_name(path.c_str(), GetParam().group), 0);
  EXPECT_EQ(read_file(path),
            in_text_mode(GetParam().saved, temp_.file("probe.txt")));
  // Nothing may be left beside the saved file, such as a temporary one.
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

INSTANTIATE_TEST_SUITE_P(Each, MarkedByTheUpdate,
                         ::testing::ValuesIn(kMarkingCases),
                         [](const ::testing::TestParamInfo<MarkingCase>& info) {
                           // This becomes part of the test's name, so it must be unique among the
                           // cases and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(MarkDefaultGroup, NeedsADocumentWithARoot) {
  EXPECT_EQ(zeph_mark_default_group(nullptr, "a"), 2);
  TiXmlDocument document;
  document.Parse("<CLOUD><SERVER_GROUP Name='a'/></CLOUD>");
  // The group is named "a", but its parent is not NQ_CLOUD, so it does not count.
  EXPECT_EQ(zeph_mark_default_group(&document, "a"), 2);
  // A comment so named is taken for the root; it has no groups.
  document.Parse(
      "<!--NQ_CLOUD--><NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>");
  EXPECT_EQ(zeph_mark_default_group(&document, "a"), 0);
  // No Default anywhere shows that the group in the NQ_CLOUD element after the comment was not
  // marked.
  EXPECT_EQ(printed(document).find("Default"), std::string::npos);
  document.Parse("<NQ_CLOUD/>");
  EXPECT_EQ(zeph_mark_default_group(&document, "a"), 0);
}

class SetDefaultGroup : public ::testing::Test {
 protected:
  TempFolder temp_;
};

TEST_F(SetDefaultGroup, UnfitArgumentsOpenNothing) {
  const std::string path =
      temp_.write("cloud.xml", "<NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>");
  EXPECT_EQ(zeph_set_xml_default_group_name(nullptr, "a"), 2);
  EXPECT_EQ(zeph_set_xml_default_group_name("", "a"), 2);
  // The file is there and has a group "a", so from here on the 2 can come only from the name
  // argument.
  EXPECT_EQ(zeph_set_xml_default_group_name(path.c_str(), nullptr), 2);
  EXPECT_EQ(zeph_set_xml_default_group_name(path.c_str(), ""), 2);
  // A save would show here: marking adds Default, and TinyXML prints these values in double
  // quotes.
  EXPECT_EQ(read_file(path), "<NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>");
}

TEST_F(SetDefaultGroup, AFileWithoutRootIsNotWritten) {
  const std::string path = temp_.write("cloud.xml", "<CLOUD/>");
  EXPECT_EQ(zeph_set_xml_default_group_name(path.c_str(), "a"), 2);
  EXPECT_EQ(read_file(path), "<CLOUD/>");
  EXPECT_EQ(zeph_set_xml_default_group_name(temp_.file("absent").c_str(), "a"),
            2);
}

// The saved bytes are those that TinyXML's own SaveFile writes for the
// marked document, whatever the file holds.
TEST_F(SetDefaultGroup, SavesWhatTinyXmlsOwnSaveFileWrites) {
  // Between them the inputs have a byte-order mark, CRLF line ends, names beyond ASCII, entities,
  // CDATA, a DOCTYPE, a processing instruction and a comment after the root.
  const std::string inputs[] = {
      "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\r\n<NQ_CLOUD>\r\n"
      "<SERVER_GROUP Name='\xC3\xA9t\xC3\xA9' Default='1'>text &amp; &lt;more&gt;</SERVER_GROUP>\r\n"
      "<SERVER_GROUP Name='b'><![CDATA[ <raw> ]]></SERVER_GROUP></NQ_CLOUD>",
      "<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?><!DOCTYPE x>"
      "<NQ_CLOUD><SERVER_GROUP Name='b' Note='&#xE9;&quot;'/><?pi data?></NQ_CLOUD><!--end-->",
  };
  for (const std::string& input : inputs) {
    const std::string ours = temp_.write("ours.xml", input);
    const std::string theirs = temp_.write("theirs.xml", input);
    ASSERT_EQ(zeph_set_xml_default_group_name(ours.c_str(), "b"), 0);
    // This copy is marked by the same routine, so a difference can come only from the loading or
    // the saving. SaveFile without arguments writes back to the path given here.
    TiXmlDocument document(theirs.c_str());
    ASSERT_TRUE(document.LoadFile());
    ASSERT_EQ(zeph_mark_default_group(&document, "b"), 0);
    ASSERT_TRUE(document.SaveFile());
    EXPECT_EQ(read_file(ours), read_file(theirs));
  }
}

// The file may have changed since the check: saving it with no group of
// the name would leave it without a default and still report success.
TEST_F(SetDefaultGroup, NoGroupOfTheNameGives2AndLeavesTheFile) {
  // The groups are, in turn, one with another name that is already the default, two that differ
  // from "a" in case or length, and none at all.
  const char* const files[] = {
      "<NQ_CLOUD><SERVER_GROUP Name='b' Default='1'/></NQ_CLOUD>",
      "<NQ_CLOUD><SERVER_GROUP Name='A'/><SERVER_GROUP Name='ab'/></NQ_CLOUD>",
      "<NQ_CLOUD/>",
  };
  for (const char* file : files) {
    const std::string path = temp_.write("cloud.xml", file);
    EXPECT_EQ(zeph_set_xml_default_group_name(path.c_str(), "a"), 2) << file;
    // In the first file the marking turns Default to 0 in memory before the missing name is
    // noticed; that must not reach the disk.
    EXPECT_EQ(read_file(path), file);
  }
}

}  // namespace
}  // namespace velmora
