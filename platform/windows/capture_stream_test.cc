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

// The fuzz corpus, each seed a group name, a newline and a configuration:
// printed with room enough and with so little that the print outgrows it,
// for a file and for none; nothing is ever made beside the file.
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
    // The file's folder is not needed.
    const std::string nowhere = temp.file("none") + "\\config.xml";
    // A third of the bytes: the print goes out a few times on its way.
    const std::size_t short_of_it = bytes.size() / 3 + 2;
    const Way ways[] = {
        {"room enough", path.c_str(), enough},
        {"outgrown", path.c_str(), short_of_it},
        {"no file", nullptr, enough},
        {"no file, outgrown", nullptr, short_of_it},
        {"a file in a folder that does not exist", nowhere.c_str(), enough},
    };
    for (const Way& way : ways) {
      CaptureStream stream(way.room, way.beside);
      ASSERT_TRUE(stream.valid()) << seed << ", " << way.label;
      document.SaveFile(stream.get());
      EXPECT_EQ(temp.names(),
                (std::vector<std::string>{"config.xml", "oracle.xml"}))
          << seed << ", " << way.label;
      CapturedBytes captured;
      ASSERT_EQ(stream.finish(&captured), CaptureOutcome::kDone)
          << seed << ", " << way.label;
      EXPECT_EQ(std::string(captured.data(), captured.size()), saved)
          << seed << ", " << way.label;
      EXPECT_EQ(captured.data()[captured.size()], '\0');
    }
  }
  EXPECT_TRUE(any_loaded);
}

// A stream that is never finished is freed with what it holds.
TEST(WindowsCaptureStream, AStreamNeverFinishedLeavesNothingBeside) {
  const TempFolder temp;
  const std::string path = temp.write("config.xml", "<a/>");
  {
    CaptureStream stream(64, path.c_str());
    ASSERT_TRUE(stream.valid());
    std::fputs("<a />\n", stream.get());
  }
  EXPECT_EQ(temp.names(), std::vector<std::string>{"config.xml"});
}

// Writes of every kind keep their order, whether the buffer holds them or
// the print outgrows it and the C library sends some of it on its way.
TEST(WindowsCaptureStream, WritesOfEveryKindKeepTheirOrder) {
  for (const std::size_t room : {std::size_t{4096}, std::size_t{5}}) {
    CaptureStream stream(room);
    ASSERT_TRUE(stream.valid());
    std::fputs("<a>\n", stream.get());
    for (const char c : std::string("  <b/>\n")) std::fputc(c, stream.get());
    std::fprintf(stream.get(), "  <c n=\"%d\"/>\n", 7);
    std::fwrite("</a>", 1, 4, stream.get());
    std::fputc('\n', stream.get());
    CapturedBytes captured;
    ASSERT_EQ(stream.finish(&captured), CaptureOutcome::kDone) << room;
    EXPECT_EQ(std::string(captured.data(), captured.size()),
              "<a>\r\n  <b/>\r\n  <c n=\"7\"/>\r\n</a>\r\n")
        << room;
  }
}

}  // namespace
}  // namespace velmora
