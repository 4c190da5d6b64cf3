// SPDX-License-Identifier: MIT
// The rewrite in place that both halves share, over a file in memory that
// fails where it is told to: whatever step fails, the old bytes are back.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/common/file_text.h"
#include "platform/common/replace_steps.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"

namespace velmora {
namespace {

// Runs rewrite_in_place over a file held in a string, with switches that make one chosen step
// fail, then checks the result and the bytes left behind. The switches must be set before the
// call, because the rewrite reads, writes, syncs and truncates through the overrides here, while
// keeping a copy and setting the mode again stay at the do-nothing defaults of OpenFile. The
// synced list records what each sync found, and contents is what the file holds at the end.
class FileInMemory : public OpenFile {
 public:
  explicit FileInMemory(std::string bytes) : contents(std::move(bytes)) {}

  std::string contents;
  /// A write that stops after this many bytes, once.
  std::size_t write_stops_after = SIZE_MAX;
  /// The sync of this number (from 1) fails.
  int failing_sync = 0;
  // Stays set, unlike write_stops_after, so putting the old bytes back must manage without a
  // truncation when the new bytes were shorter.
  bool truncate_fails = false;
  bool blanks_fail = false;
  bool blanks_synced_as_written = false;  // as a write with RWF_DSYNC
  bool moved_away = false;
  /// What the file held at each sync, the failing one included.
  std::vector<std::string> synced;

  ReplaceResult replace_with_new_file(const char*, std::size_t,
                                      const FileVersion*) override {
    return rewrite_instead(InPlaceReason::kHardLinks);
  }
  std::int64_t read_at(char* data, std::size_t size,
                       std::uint64_t offset) override {
    // Zero is how read_at reports the end; returning here also keeps the subtraction below from
    // wrapping for an offset past the end.
    if (offset >= contents.size()) return 0;
    const std::size_t count =
        std::min<std::size_t>(size, contents.size() - offset);
    contents.copy(data, count, offset);
    return static_cast<std::int64_t>(count);
  }
  bool read_whole(FileText* text) override {
    std::size_t offset = 0;
    // Goes through read_at with an offset of its own, so the whole read sees the same bytes and
    // the same end as a single read does.
    return read_to_end(
        [&](char* into, std::size_t room) -> std::int64_t {
          const std::int64_t got = read_at(into, room, offset);
          offset += static_cast<std::size_t>(std::max<std::int64_t>(got, 0));
          return got;
        },
        contents.size(), 0, text);
  }
  bool write_padded(const char* data, std::size_t size, std::size_t blanks,
                    std::size_t* written) override {
    // Bytes and blanks form one buffer, so write_stops_after can fall in either: stopping at 8
    // with 4 new bytes leaves those and 4 blanks in the file.
    const std::string all = std::string(data, size) + std::string(blanks, ' ');
    const std::size_t count = std::min(all.size(), write_stops_after);
    // The limit is spent by one write, so the write by which restore puts the old bytes back goes
    // through whole.
    write_stops_after = SIZE_MAX;
    // Grows the file only when the write passes its end, as when 20 old bytes go back over a file
    // already cut to 4; otherwise the tail beyond the write stays.
    if (contents.size() < count) contents.resize(count);
    contents.replace(0, count, all, 0, count);
    *written = count;
    return count == all.size();
  }
  bool write_blanks(std::uint64_t offset, std::size_t count,
                    bool* synced) override {
    if (blanks_fail) return false;
    // No change when offset is the current length, which is what rewrite_in_place passes; a gap
    // before the blanks would show as zero bytes.
    contents.resize(offset, '\0');
    contents.append(count, ' ');
    *synced = blanks_synced_as_written;
    // The parameter hides the member of the same name, hence this->. The contents are recorded
    // here because no call of sync follows for these blanks.
    if (*synced) this->synced.push_back(contents);
    return true;
  }
  bool sync() override {
    synced.push_back(contents);
    // Numbers only calls of sync, so blanks synced as they are written take no number. Counting
    // goes on past failing_sync, which lets the later sync in restore succeed.
    return ++syncs_ != failing_sync;
  }
  bool truncate(std::size_t size) override {
    if (truncate_fails) return false;
    contents.resize(size);
    return true;
  }
  bool still_at_path() override { return !moved_away; }

 private:
  int syncs_ = 0;
};

// The three texts are 20, 4 and 41 bytes long, so the tests reach the paths for equal, shorter and
// longer new bytes.
const std::string kOld = "<a>the old bytes</a>";
const std::string kShorter = "<a/>";
const std::string kLonger = "<a>the new bytes, longer than the old</a>";

TEST(RewriteInPlace, TheNewBytesGoInWhateverTheirLength) {
  for (const std::string& bytes : {kShorter, kOld, kLonger}) {
    FileInMemory file(kOld);
    // The reason passed in must come back even on success, since it tells the caller that the file
    // was rewritten and not replaced.
    const ReplaceResult result = rewrite_in_place(
        file, bytes.data(), bytes.size(), InPlaceReason::kHardLinks);
    EXPECT_TRUE(result.ok()) << bytes;
    EXPECT_EQ(result.in_place_reason, InPlaceReason::kHardLinks);
    EXPECT_EQ(file.contents, bytes);
  }
}

// What reaches the disk at each sync, which a power loss may cut short of
// the next: the old document or the new, either followed by blanks, and a
// length never without the bytes within it.
TEST(RewriteInPlace, EachSyncFindsTheOldOrTheNewDocumentWithBlanks) {
  struct Case {
    const std::string* bytes;
    std::vector<std::string> synced;
  };
  // The shorter text is synced once with 16 blanks after it and again after the cut to 4 bytes;
  // the same length needs one sync; the longer is synced first as the old text with 21 blanks.
  const Case cases[] = {
      {&kShorter,
       {kShorter + std::string(kOld.size() - kShorter.size(), ' '), kShorter}},
      {&kOld, {kOld}},
      {&kLonger,
       {kOld + std::string(kLonger.size() - kOld.size(), ' '), kLonger}},
  };
  for (const Case& c : cases) {
    // Both ways must give the same list: either write_blanks records the grown file itself, or the
    // rewrite calls sync right after it.
    for (const bool as_written : {false, true}) {
      FileInMemory file(kOld);
      file.blanks_synced_as_written = as_written;
      EXPECT_TRUE(rewrite_in_place(file, c.bytes->data(), c.bytes->size(),
                                   InPlaceReason::kHardLinks)
                      .ok());
      EXPECT_EQ(file.synced, c.synced)
          << *c.bytes << (as_written ? ", blanks synced as written" : "");
    }
  }
}

TEST(RewriteInPlace, AFailingStepPutsTheOldBytesBack) {
  struct Case {
    const char* label;
    const std::string* bytes;
    // A plain function pointer, so the lambdas in the table can capture nothing; they can still
    // name kOld because it is not a local variable.
    void (*breaks)(FileInMemory*);
    ReplaceFailure failure;
  };
  // Sync numbers depend on the length. For shorter bytes, 1 comes before the truncation and 2
  // after it; for longer ones, 1 follows the blanks and 2 the new bytes.
  const Case cases[] = {
      {"a shorter write cut short", &kShorter,
       [](FileInMemory* f) { f->write_stops_after = 2; },
       ReplaceFailure::kWrite},
      {"a shorter write cut short in the blanks", &kShorter,
       [](FileInMemory* f) { f->write_stops_after = 8; },
       ReplaceFailure::kWrite},
      {"a longer write cut short", &kLonger,
       [](FileInMemory* f) { f->write_stops_after = 5; },
       ReplaceFailure::kWrite},
      {"a longer write cut short past the old end", &kLonger,
       [](FileInMemory* f) { f->write_stops_after = kOld.size() + 3; },
       ReplaceFailure::kWrite},
      {"the sync before the truncation", &kShorter,
       [](FileInMemory* f) { f->failing_sync = 1; }, ReplaceFailure::kSync},
      {"the truncation", &kShorter,
       [](FileInMemory* f) { f->truncate_fails = true; },
       ReplaceFailure::kWrite},
      {"the blanks a longer print grows the file by", &kLonger,
       [](FileInMemory* f) { f->blanks_fail = true; }, ReplaceFailure::kWrite},
      {"the sync of the blanks", &kLonger,
       [](FileInMemory* f) { f->failing_sync = 1; }, ReplaceFailure::kSync},
      {"the sync of a longer print", &kLonger,
       [](FileInMemory* f) { f->failing_sync = 2; }, ReplaceFailure::kSync},
      {"the sync after the truncation", &kShorter,
       [](FileInMemory* f) { f->failing_sync = 2; }, ReplaceFailure::kSync},
      {"another program's file now at the path", &kLonger,
       [](FileInMemory* f) { f->moved_away = true; }, ReplaceFailure::kChanged},
  };
  for (const Case& c : cases) {
    FileInMemory file(kOld);
    c.breaks(&file);
    const ReplaceResult result = rewrite_in_place(
        file, c.bytes->data(), c.bytes->size(), InPlaceReason::kHardLinks);
    EXPECT_EQ(result.failure, c.failure) << c.label;
    EXPECT_EQ(result.in_place_reason, InPlaceReason::kHardLinks) << c.label;
    // Holds for the length too: a file grown to 41 bytes must be back at 20, and one cut to 4 must
    // have grown again.
    EXPECT_EQ(file.contents, kOld) << c.label;
  }
}

// Both calls return before replace_existing is reached, so this test touches no file.
TEST(ReplaceFileContents, NoPathIsNoFileToWrite) {
  EXPECT_EQ(replace_file_contents(nullptr, "x", 1).failure,
            ReplaceFailure::kNotWritable);
  EXPECT_EQ(replace_file_contents("", "x", 1).failure,
            ReplaceFailure::kNotWritable);
}

}  // namespace
}  // namespace velmora
