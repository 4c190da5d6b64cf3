// SPDX-License-Identifier: MIT
// The Windows platform layer: replacing a file that other programs hold,
// read-only files, the lock and the text-mode print.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/capture_stream.h"
#include "platform/file_lock.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"
#include "platform/windows/io.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

const std::string kOld = "<a>old</a>\r\n";
const std::string kNew = "<a>the new one</a>\r\n";

std::uint64_t file_index(const std::string& path) {
  const UniqueHandle file(CreateFileW(widen(path.c_str()).c_str(), 0, kShareAll,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || GetFileInformationByHandle(file.get(), &info) == 0) {
    ADD_FAILURE() << "cannot look at " << path;
    return 0;
  }
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// Opens `path` as another program would, sharing only what `share` says.
UniqueHandle hold(const std::string& path, DWORD share) {
  UniqueHandle file(CreateFileW(widen(path.c_str()).c_str(), GENERIC_READ,
                                share, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(file.valid()) << "cannot hold " << path;
  return file;
}

ReplaceResult replace(const std::string& path, const std::string& bytes) {
  return replace_file_contents(path.c_str(), bytes.data(), bytes.size());
}

TEST(WindowsReplaceFile, TheFileIsReplacedAndNothingIsLeftBeside) {
  TempFolder temp;
  const std::string path = temp.write("cloud.xml", kOld);
  const std::uint64_t before = file_index(path);
  const ReplaceResult result = replace(path, kNew);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.in_place_reason, InPlaceReason::kNone);
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_NE(file_index(path), before);
  EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"});
}

TEST(WindowsReplaceFile, TheSameBytesLeaveTheFileAsItWas) {
  TempFolder temp;
  const std::string path = temp.write("cloud.xml", kOld);
  const std::uint64_t before = file_index(path);
  const ReplaceResult result = replace(path, kOld);
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.unchanged);
  EXPECT_EQ(file_index(path), before);
}

// A running client holds its configuration open; one that lets others
// write but not delete keeps it from being replaced, and gets it rewritten
// through its own handle. One that lets nobody write keeps every byte.
TEST(WindowsReplaceFile, AFileHeldOpenByAnotherProgram) {
  struct Case {
    const char* label;
    DWORD share;
    bool ok;
    InPlaceReason reason;
  };
  const Case cases[] = {
      // Replaced where a rename with POSIX semantics is had; elsewhere (wine)
      // a move over a file held open is refused.
      {"sharing everything", kShareAll, true, InPlaceReason::kHeldOpen},
      {"not sharing deletion", FILE_SHARE_READ | FILE_SHARE_WRITE, true,
       InPlaceReason::kHeldOpen},
      {"sharing reading only", FILE_SHARE_READ, false, InPlaceReason::kNone},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    for (const std::string& bytes : {kNew, std::string("<a/>")}) {
      const std::string path = temp.write("cloud.xml", kOld);
      const std::uint64_t before = file_index(path);
      ReplaceResult result;
      {
        const UniqueHandle held = hold(path, c.share);
        result = replace(path, bytes);
      }
      EXPECT_EQ(result.ok(), c.ok) << c.label;
      const bool replaced = c.share == kShareAll &&
                            result.in_place_reason == InPlaceReason::kNone &&
                            file_index(path) != before;
      if (!replaced) {
        EXPECT_EQ(result.in_place_reason, c.reason) << c.label;
      }
      if (c.ok) {
        EXPECT_EQ(read_file(path), bytes) << c.label;
      } else {
        EXPECT_EQ(result.failure, ReplaceFailure::kNotWritable) << c.label;
        EXPECT_EQ(read_file(path), kOld) << c.label;
      }
      if (c.reason != InPlaceReason::kNone && !replaced) {
        EXPECT_EQ(file_index(path), before) << c.label;
      }
      EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"}) << c.label;
    }
  }
}

// Checked as an attribute: under wine as root, and for an administrator,
// the open for writing would succeed.
TEST(WindowsReplaceFile, AReadOnlyFileIsNotWritten) {
  TempFolder temp;
  const std::string path = temp.write("cloud.xml", kOld);
  ASSERT_NE(
      SetFileAttributesW(widen(path.c_str()).c_str(), FILE_ATTRIBUTE_READONLY),
      0);
  const ReplaceResult result = replace(path, kNew);
  EXPECT_EQ(result.failure, ReplaceFailure::kNotWritable);
  EXPECT_EQ(read_file(path), kOld);
  EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"});
}

TEST(WindowsReplaceFile, AFileWithTwoHardLinksIsRewrittenThroughItsOwnHandle) {
  TempFolder temp;
  for (const std::string& bytes : {kNew, std::string("<a/>")}) {
    const std::string path = temp.write("cloud.xml", kOld);
    const std::string other = temp.file("other.xml");
    DeleteFileW(widen(other.c_str()).c_str());
    ASSERT_NE(CreateHardLinkW(widen(other.c_str()).c_str(),
                              widen(path.c_str()).c_str(), nullptr),
              0);
    const ReplaceResult result = replace(path, bytes);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.in_place_reason, InPlaceReason::kHardLinks);
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(read_file(other), bytes);
  }
}

TEST(WindowsReplaceFile, AnotherVersionThanTheOneLoadedIsNotReplaced) {
  TempFolder temp;
  const std::string path = temp.write("cloud.xml", kOld);
  FileText text;
  FileVersion loaded;
  ASSERT_EQ(read_regular_file(path.c_str(), 0, &text, &loaded),
            ReadOutcome::kRead);
  write_file(path, "<a>theirs</a>");
  const ReplaceResult result =
      replace_file_contents(path.c_str(), kNew.data(), kNew.size(), &loaded);
  EXPECT_EQ(result.failure, ReplaceFailure::kChanged);
  EXPECT_EQ(read_file(path), "<a>theirs</a>");
}

// A version's times count nanoseconds from 1970, as on POSIX: the system's
// 100 ns ticks from 1601, multiplied as they are, pass what 64 bits hold
// for any date after 1893.
TEST(WindowsReadFile, AVersionsTimeIsNanosecondsFrom1970) {
  TempFolder temp;
  const std::string path = temp.write("cloud.xml", kOld);
  constexpr std::int64_t kSeconds = 1767225600;  // 2026-01-01 UTC
  constexpr std::uint64_t kTicks = (kSeconds + 11644473600ull) * 10000000ull;
  {
    const UniqueHandle file(CreateFileW(widen(path.c_str()).c_str(),
                                        FILE_WRITE_ATTRIBUTES, kShareAll,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.valid());
    FILETIME when{};
    when.dwLowDateTime = static_cast<DWORD>(kTicks & 0xFFFFFFFFu);
    when.dwHighDateTime = static_cast<DWORD>(kTicks >> 32);
    ASSERT_NE(SetFileTime(file.get(), nullptr, nullptr, &when), 0);
  }
  FileText text;
  FileVersion version;
  ASSERT_EQ(read_regular_file(path.c_str(), 0, &text, &version),
            ReadOutcome::kRead);
  EXPECT_EQ(version.modified_ns, kSeconds * 1000000000);
}

TEST(WindowsReadFile, AFolderOrADeviceIsNoRegularFile) {
  TempFolder temp;
  FileText text;
  EXPECT_EQ(read_regular_file(temp.path().c_str(), 0, &text),
            ReadOutcome::kNotRegularFile);
  EXPECT_EQ(read_regular_file("NUL", 0, &text), ReadOutcome::kNotRegularFile);
  EXPECT_EQ(read_regular_file(temp.file("none.xml").c_str(), 0, &text),
            ReadOutcome::kNotRegularFile);
}

TEST(WindowsReadFile, AUnicodePathIsRead) {
  TempFolder temp;
  const std::string path = temp.write("\xE6\x97\xA5\xE6\x9C\xAC.xml", kOld);
  FileText text;
  ASSERT_EQ(read_regular_file(path.c_str(), 1, &text), ReadOutcome::kRead);
  EXPECT_EQ(std::string(text.data(), text.size() - 1), kOld);
}

// The lock is on a byte past the end: while a run holds it, another
// program reads and writes the file as ever.
TEST(WindowsFileLock, HoldingTheLockHindersNobodysReading) {
  TempFolder temp;
  const std::string path = temp.write("cloud.xml", kOld);
  FileLock lock;
  ASSERT_EQ(lock.acquire(path.c_str()), LockOutcome::kHeld);
  EXPECT_EQ(read_file(path), kOld);
  write_file(path, kNew);
  EXPECT_EQ(read_file(path), kNew);
}

TEST(WindowsCaptureStream, LineEndsAreTheTextFileConvention) {
  CaptureStream stream(4);
  ASSERT_TRUE(stream.valid());
  std::fputs("\xEF\xBB\xBF<a>\n  <b/>\n</a>\n", stream.get());
  CapturedBytes bytes;
  ASSERT_EQ(stream.finish(&bytes), CaptureOutcome::kDone);
  EXPECT_EQ(std::string(bytes.data(), bytes.size()),
            "\xEF\xBB\xBF<a>\r\n  <b/>\r\n</a>\r\n");
}

}  // namespace
}  // namespace velmora
