// SPDX-License-Identifier: MIT
#include "update/save_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/read_file.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

// The version of the file at `path` as a load would find it; none when it
// cannot be read.
FileVersion version_at(const char* path) {
  FileVersion version;
  FileText text;
  if (path != nullptr && *path != '\0') {
    read_regular_file(path, 0, &text, &version);
  }
  return version;
}

class SafeSave : public ::testing::Test {
 protected:
  void SetUp() override {
    document_.Parse("<NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>");
  }

  // In the platform's text-file convention, as SaveFile writes it.
#ifdef _WIN32
  const char* const printed_ =
      "<NQ_CLOUD>\r\n    <SERVER_GROUP Name=\"a\" />\r\n</NQ_CLOUD>\r\n";
#else
  const char* const printed_ =
      "<NQ_CLOUD>\n    <SERVER_GROUP Name=\"a\" />\n</NQ_CLOUD>\n";
#endif
  TiXmlDocument document_;
  TempFolder temp_;
};

TEST_F(SafeSave, ReplacesTheWholeFile) {
  const std::string path = temp_.write("cloud.xml", std::string(10000, 'x'));
  ASSERT_EQ(save_document(document_, path.c_str(), version_at(path.c_str())),
            0);
  EXPECT_EQ(read_file(path), printed_);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

TEST_F(SafeSave, NeverCreatesAFile) {
  EXPECT_EQ(save_document(document_, temp_.file("absent.xml").c_str(),
                          version_at(temp_.file("absent.xml").c_str())),
            5);
  EXPECT_EQ(save_document(document_, nullptr, version_at(nullptr)), 5);
  EXPECT_EQ(save_document(document_, "", version_at("")), 5);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{});
}

TEST_F(SafeSave, RefusesWhatIsNoRegularFile) {
  const std::string folder = temp_.file("folder");
  ASSERT_TRUE(make_folder(folder));
  EXPECT_EQ(
      save_document(document_, folder.c_str(), version_at(folder.c_str())), 5);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"folder"});
}

#ifndef _WIN32
TEST_F(SafeSave, KeepsTheSetIdBitsOfTheMode) {
  const std::string path = temp_.write("cloud.xml", "old");
  ASSERT_EQ(chmod(path.c_str(), 02754), 0);
  ASSERT_EQ(save_document(document_, path.c_str(), version_at(path.c_str())),
            0);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 02754u);
}

#endif

TEST_F(SafeSave, AFileInTheWorkingFolderIsReplacedThere) {
  const std::string path = temp_.write("cloud.xml", "old");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::u8path(temp_.path()));
  const ResultCode saved =
      save_document(document_, "cloud.xml", version_at("cloud.xml"));
  std::filesystem::current_path(previous);
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(read_file(path), printed_);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// The room for the print is a guess from the old file's size; a print that
// outgrows it is made again with more, and saved whole.
TEST(SaveDocument, APrintLongerThanExpectedIsSavedWhole) {
  std::string xml = "<NQ_CLOUD><SERVER_GROUP Name='a'>";
  for (int i = 0; i < 20000; ++i) {
    xml += "<SERVER Name='s" + std::to_string(i) + "' URL='u'/>";
  }
  xml += "</SERVER_GROUP></NQ_CLOUD>";
  TempFolder temp;
  const std::string theirs = temp.write("theirs.xml", "");
  TiXmlDocument document;
  document.Parse(xml.c_str());
  ASSERT_TRUE(document.SaveFile(theirs.c_str()));
  const std::string expected = read_file(theirs);
  ASSERT_GT(expected.size(), std::size_t{512} * 1024);

  for (std::size_t guess : {std::size_t{0}, xml.size(), expected.size()}) {
    // The old file's size is what the room is sized by.
    const std::string path = temp.write("cloud.xml", std::string(guess, 'x'));
    TiXmlDocument again;
    again.Parse(xml.c_str());
    ReplaceResult report;
    EXPECT_EQ(
        save_document(again, path.c_str(), version_at(path.c_str()), &report),
        0)
        << guess;
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(read_file(path), expected) << guess;
  }
}

// A print that TinyXML would not read back as the same tree never reaches
// the file.
TEST(SaveDocument, APrintThatWouldNotLoadAgainIsNotHandedOver) {
  TempFolder temp;
  const std::string bytes = "<NQ_CLOUD/>";
  const std::string path = temp.write("cloud.xml", bytes);
  TiXmlDocument document;
  document.Parse(
      "\xEF\xBB\xBF<NQ_CLOUD><SERVER_GROUP Name='a' Zone=Z\xE0/></NQ_CLOUD>",
      nullptr, TIXML_ENCODING_UNKNOWN);
  ASSERT_FALSE(document.Error());
  ReplaceResult report;
  EXPECT_EQ(
      save_document(document, path.c_str(), version_at(path.c_str()), &report),
      5);
  EXPECT_FALSE(report.ok());
  EXPECT_EQ(read_file(path), bytes);
}

// Without memory for the print, nothing is replaced.
TEST(SaveDocument, APrintWithoutMemoryGives5AndLeavesTheFile) {
  TempFolder temp;
  const std::string bytes = "<NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>";
  const std::string path = temp.write("cloud.xml", bytes);
  TiXmlDocument document;
  document.Parse(bytes.c_str());
  FileVersion loaded = version_at(path.c_str());
  loaded.size = std::uint64_t{1} << 60;  // room that no machine has
  ReplaceResult report;
  EXPECT_EQ(save_document(document, path.c_str(), loaded, &report), 5);
  // The print failed, before the file was looked at (whose size differs).
  EXPECT_EQ(report.failure, ReplaceFailure::kWrite);
  EXPECT_EQ(read_file(path), bytes);
  EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"});
}

}  // namespace
}  // namespace velmora
