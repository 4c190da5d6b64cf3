// SPDX-License-Identifier: MIT
// The Windows capture stream: what it holds is what TinyXML's own save
// writes to a file in text mode, byte for byte.

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/capture_stream.h"
#include "platform/read_file.h"
#include "platform/windows/wide_text.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

std::string corpus_directory() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string path = narrow(std::wstring(self, length).c_str());
  return path.substr(0, path.rfind('\\') + 1) + "fuzz-corpus";
}

bool has_scratch_file(const std::string& directory) {
  for (const std::string& name : folder_names(directory)) {
    if (name.rfind(".velmora-print-", 0) == 0) return true;
  }
  return false;
}

// The fuzz corpus, each seed a group name, a newline and a configuration:
// printed through a scratch file beside the configuration and through the
// pipe, with room enough and with so little that the print outgrows it.
TEST(WindowsCaptureStream, APrintIsWhatTinyXmlSavesInTextModeByteForByte) {
  const TempFolder temp;
  const std::vector<std::string> seeds = folder_names(corpus_directory());
  ASSERT_FALSE(seeds.empty()) << corpus_directory();
  bool any_loaded = false;
  for (const std::string& seed : seeds) {
    const std::string input = read_file(corpus_directory() + "\\" + seed);
    const std::size_t newline = input.find('\n');
    ASSERT_NE(newline, std::string::npos) << seed;
    const std::string bytes = input.substr(newline + 1);
    const std::string path = temp.write("config.xml", bytes);
    TiXmlDocument document(path);
    if (!document.LoadFile()) continue;
    any_loaded = true;
    const std::string oracle = temp.file("oracle.xml");
    ASSERT_TRUE(document.SaveFile(oracle)) << seed;
    const std::string saved = read_file(oracle);
    struct Way {
      const char* label;
      const char* beside;
      std::size_t room;
    };
    // Room enough for any print of these bytes, as the save gives it.
    const std::size_t enough =
        bytes.size() + bytes.size() / 4 + std::size_t{64} * 1024;
    // A directory that does not exist holds no scratch file either.
    const std::string nowhere = temp.file("none") + "\\config.xml";
    const Way ways[] = {
        {"scratch file", path.c_str(), enough},
        {"scratch file, outgrown", path.c_str(), 16},
        {"pipe", nullptr, enough},
        {"pipe, outgrown", nullptr, 16},
        {"pipe, for want of a directory", nowhere.c_str(), enough},
    };
    for (const Way& way : ways) {
      CaptureStream stream(way.room, way.beside);
      ASSERT_TRUE(stream.valid()) << seed << ", " << way.label;
      document.SaveFile(stream.get());
      EXPECT_EQ(has_scratch_file(temp.path()), way.beside == path.c_str())
          << seed << ", " << way.label;
      CapturedBytes captured;
      ASSERT_EQ(stream.finish(&captured), CaptureOutcome::kDone)
          << seed << ", " << way.label;
      EXPECT_EQ(std::string(captured.data(), captured.size()), saved)
          << seed << ", " << way.label;
      EXPECT_EQ(captured.data()[captured.size()], '\0');
      // The scratch file is gone with the stream.
      EXPECT_EQ(temp.names(),
                (std::vector<std::string>{"config.xml", "oracle.xml"}))
          << seed << ", " << way.label;
    }
  }
  EXPECT_TRUE(any_loaded);
}

// The size of the scratch file in `directory`, as its folder tells it: the
// file itself is open to nobody else.
long long scratch_size(const std::string& directory) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(
      widen((directory + "\\.velmora-print-*").c_str()).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  FindClose(search);
  return (static_cast<long long>(found.nFileSizeHigh) << 32) |
         found.nFileSizeLow;
}

// TinyXML prints a character at a time, and a C library may write its
// stream out at every line end (wine's does): the print goes out in blocks
// all the same, and one of a few thousand lines has written nothing when
// it is done, the stream still open.
TEST(WindowsCaptureStream, APrintGoesOutInBlocksNotLineByLine) {
  const TempFolder temp;
  std::string text = "<NQ_CLOUD>";
  for (int i = 0; i < 4000; ++i) {
    text += "<SERVER_GROUP Name=\"g" + std::to_string(i) + "\"/>";
  }
  text += "</NQ_CLOUD>";
  const std::string path = temp.write("config.xml", text);
  TiXmlDocument document;
  document.Parse(text.c_str());
  ASSERT_FALSE(document.Error());
  const std::string oracle = temp.file("oracle.xml");
  ASSERT_TRUE(document.SaveFile(oracle));
  CaptureStream stream(text.size() * 2, path.c_str());
  ASSERT_TRUE(stream.valid());
  document.SaveFile(stream.get());
  EXPECT_EQ(scratch_size(temp.path()), 0) << "written before the end";
  CapturedBytes captured;
  ASSERT_EQ(stream.finish(&captured), CaptureOutcome::kDone);
  EXPECT_EQ(std::string(captured.data(), captured.size()), read_file(oracle));
}

// A file named from the current directory, plainly or from a drive's, has
// its scratch file there.
TEST(WindowsCaptureStream, AFileInTheCurrentFolderHasItsScratchFileThere) {
  const TempFolder temp;
  temp.write("config.xml", "<a/>");
  wchar_t before[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, before), 0u);
  ASSERT_NE(SetCurrentDirectoryW(widen(temp.path().c_str()).c_str()), 0);
  const std::string drive = temp.path().substr(0, 2);
  for (const std::string& beside :
       {std::string("config.xml"), drive + "config.xml"}) {
    CaptureStream stream(64, beside.c_str());
    ASSERT_TRUE(stream.valid()) << beside;
    std::fputs("<a />\n", stream.get());
    EXPECT_TRUE(has_scratch_file(temp.path())) << beside;
    CapturedBytes captured;
    EXPECT_EQ(stream.finish(&captured), CaptureOutcome::kDone) << beside;
    EXPECT_EQ(std::string(captured.data(), captured.size()), "<a />\r\n");
  }
  SetCurrentDirectoryW(before);
  EXPECT_EQ(temp.names(), std::vector<std::string>{"config.xml"});
}

// A stream that is never finished leaves nothing beside the file.
TEST(WindowsCaptureStream, AStreamNeverFinishedLeavesNoScratchFile) {
  const TempFolder temp;
  const std::string path = temp.write("config.xml", "<a/>");
  {
    CaptureStream stream(64, path.c_str());
    ASSERT_TRUE(stream.valid());
    std::fputs("<a />\n", stream.get());
  }
  EXPECT_EQ(temp.names(), std::vector<std::string>{"config.xml"});
}

}  // namespace
}  // namespace velmora
