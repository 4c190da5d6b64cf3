// SPDX-License-Identifier: MIT
// The rewrite in place that both halves share, over a file in memory that
// fails, or loses power, where it is told to: whatever step fails, the old
// bytes are back; wherever the power goes, the next run finds the old
// document or finishes the new one from the journal in the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/common/file_text.h"
#include "platform/common/journal.h"
#include "platform/common/replace_steps.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"

namespace velmora {
namespace {

class FileInMemory : public OpenFile {
 public:
  explicit FileInMemory(std::string bytes, std::uint64_t block = 4096)
      : contents(std::move(bytes)), durable(contents), block_(block) {}

  std::string contents;
  /// What a power loss finds for sure: the contents at the last sync.
  std::string durable;
  /// A write that stops after this many bytes, once.
  std::size_t write_stops_after = SIZE_MAX;
  /// The write of this number (from 1) fails.
  int failing_write = 0;
  /// Every write from this number (from 1) on fails.
  int writes_fail_from = 0;
  /// The sync of this number (from 1) fails.
  int failing_sync = 0;
  /// The truncation of this number (from 1) fails.
  int failing_truncate = 0;
  bool reserve_fails = false;
  bool moved_away = false;
  /// Another program writes the file during the sync of this number.
  int written_during_sync = 0;
  /// What the file held at each sync, the failing one included.
  std::vector<std::string> synced;
  /// Called before each write or truncation (`cut`) with what it makes of
  /// the contents.
  std::function<void(const std::string& after, bool cut)> on_change;

  ReplaceResult replace_with_new_file(const char*, std::size_t,
                                      const FileVersion*) override {
    return rewrite_instead(InPlaceReason::kHardLinks);
  }
  std::int64_t read_at(char* data, std::size_t size,
                       std::uint64_t offset) override {
    if (offset >= contents.size()) return 0;
    const std::size_t count =
        std::min<std::size_t>(size, contents.size() - offset);
    contents.copy(data, count, offset);
    return static_cast<std::int64_t>(count);
  }
  bool read_whole(FileText* text) override {
    std::size_t offset = 0;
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
    const std::string all = std::string(data, size) + std::string(blanks, ' ');
    const std::size_t count = std::min(all.size(), write_stops_after);
    write_stops_after = SIZE_MAX;
    *written = 0;
    if (!put(all.substr(0, count), 0)) return false;
    *written = count;
    return count == all.size();
  }
  bool write_at(const char* data, std::size_t size,
                std::uint64_t offset) override {
    return put(std::string(data, size), static_cast<std::size_t>(offset));
  }
  bool sync() override {
    synced.push_back(contents);
    const bool ok = ++syncs_ != failing_sync;
    if (syncs_ == written_during_sync) ++version_.modified_ns;
    if (ok) durable = contents;
    return ok;
  }
  bool truncate(std::size_t size) override {
    if (++truncations_ == failing_truncate) return false;
    std::string after = contents;
    after.resize(size);
    change(after, true);
    return true;
  }
  bool still_at_path() override { return !moved_away; }
  std::uint64_t block_size() override { return block_; }
  bool version(FileVersion* now) override {
    *now = version_;
    now->size = contents.size();
    return true;
  }
  ReplaceResult reserve(std::uint64_t, std::uint64_t, std::uint64_t) override {
    return reserve_fails ? failed(ReplaceFailure::kWrite) : ReplaceResult{};
  }

  int syncs() const { return syncs_; }

 private:
  bool put(const std::string& bytes, std::size_t offset) {
    ++writes_;
    if (writes_ == failing_write ||
        (writes_fail_from != 0 && writes_ >= writes_fail_from)) {
      return false;
    }
    std::string after = contents;
    if (after.size() < offset + bytes.size()) {
      after.resize(offset + bytes.size(), '\0');
    }
    after.replace(offset, bytes.size(), bytes);
    change(after, false);
    return true;
  }
  void change(const std::string& after, bool cut) {
    if (on_change) on_change(after, cut);
    contents = after;
    ++version_.modified_ns;
  }

  std::uint64_t block_;
  FileVersion version_;
  int syncs_ = 0;
  int writes_ = 0;
  int truncations_ = 0;
};

const std::string kOld = "<a>the old bytes</a>";
const std::string kShorter = "<a/>";
const std::string kLonger = "<a>the new bytes, longer than the old</a>";
// Of several units, and past a block of 1 KB.
const std::string kOldLarge = "<a>" + std::string(2500, 'o') + "</a>\n";
const std::string kNewLarge = "<a>" + std::string(1100, 'n') + "</a>\n";

bool is_blanks(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char byte) { return byte == ' '; });
}

// `bytes` followed by nothing but blanks, or the zeros the loader reads as
// blanks.
bool document_then_blanks(const std::string& file, const std::string& bytes) {
  std::string rest = file.substr(std::min(bytes.size(), file.size()));
  std::replace(rest.begin(), rest.end(), '\0', ' ');
  return file.compare(0, bytes.size(), bytes) == 0 && is_blanks(rest);
}

TEST(RewriteInPlace, TheNewBytesGoInWhateverTheirLengthAndBlock) {
  for (const std::uint64_t block : {512u, 1024u, 4096u, 65536u}) {
    for (const std::string* bytes : {&kShorter, &kOld, &kLonger}) {
      FileInMemory file(kOld, block);
      const ReplaceResult result = rewrite_in_place(
          file, bytes->data(), bytes->size(), InPlaceReason::kHardLinks);
      EXPECT_TRUE(result.ok()) << *bytes << " " << block;
      EXPECT_EQ(result.in_place_reason, InPlaceReason::kHardLinks);
      EXPECT_EQ(file.contents, *bytes) << block;
      EXPECT_EQ(file.syncs(), 3) << block;
    }
  }
}

// What reaches the disk at each sync: the old document, blanks up to the
// first block past both lengths, the journal; then the new one in place of
// the old; then the new one alone.
TEST(RewriteInPlace, EachSyncFindsTheOldOrTheNewDocumentWithItsJournal) {
  for (const std::string* bytes : {&kShorter, &kLonger}) {
    FileInMemory file(kOld, 1024);
    ASSERT_TRUE(rewrite_in_place(file, bytes->data(), bytes->size(),
                                 InPlaceReason::kHardLinks)
                    .ok());
    ASSERT_EQ(file.synced.size(), 3u);
    const std::string journal = make_journal(
        kOld.data(), kOld.size(), bytes->data(), bytes->size(), 1024);
    // Each text, blanks up to the journal's block, the journal.
    const auto journaled = [&journal](std::string text) {
      text.resize(1024, ' ');
      return text.append(journal);
    };
    EXPECT_EQ(file.synced[0], journaled(kOld));
    EXPECT_EQ(file.synced[1], journaled(*bytes));
    EXPECT_EQ(file.synced[2], *bytes);
  }
}

TEST(RewriteInPlace, AFailingStepPutsTheOldBytesBack) {
  struct Case {
    const char* label;
    const std::string* bytes;
    void (*breaks)(FileInMemory*);
    ReplaceFailure failure;
    int syncs;  // the failing one included
  };
  const Case cases[] = {
      {"no room for the journal", &kLonger,
       [](FileInMemory* f) { f->reserve_fails = true; }, ReplaceFailure::kWrite,
       0},
      {"the write of the journal", &kLonger,
       [](FileInMemory* f) { f->failing_write = 1; }, ReplaceFailure::kWrite,
       1},
      {"the sync of the journal", &kShorter,
       [](FileInMemory* f) { f->failing_sync = 1; }, ReplaceFailure::kSync, 2},
      {"another program's write during that sync", &kLonger,
       [](FileInMemory* f) { f->written_during_sync = 1; },
       ReplaceFailure::kChanged, 2},
      {"a shorter write cut short", &kShorter,
       [](FileInMemory* f) { f->write_stops_after = 2; },
       ReplaceFailure::kWrite, 3},
      {"the write of the new bytes", &kLonger,
       [](FileInMemory* f) { f->failing_write = 2; }, ReplaceFailure::kWrite,
       3},
      {"the sync of the new bytes", &kLonger,
       [](FileInMemory* f) { f->failing_sync = 2; }, ReplaceFailure::kSync, 4},
      {"the cut", &kShorter, [](FileInMemory* f) { f->failing_truncate = 1; },
       ReplaceFailure::kWrite, 4},
      {"the sync after the cut", &kShorter,
       [](FileInMemory* f) { f->failing_sync = 3; }, ReplaceFailure::kSync, 4},
      {"another program's file now at the path", &kLonger,
       [](FileInMemory* f) { f->moved_away = true; }, ReplaceFailure::kChanged,
       4},
  };
  for (const Case& c : cases) {
    FileInMemory file(kOld);
    c.breaks(&file);
    const ReplaceResult result = rewrite_in_place(
        file, c.bytes->data(), c.bytes->size(), InPlaceReason::kHardLinks);
    EXPECT_EQ(result.failure, c.failure) << c.label;
    EXPECT_EQ(result.in_place_reason, InPlaceReason::kHardLinks) << c.label;
    EXPECT_EQ(file.contents, kOld) << c.label;
    EXPECT_EQ(file.syncs(), c.syncs) << c.label;
  }
}

// The version loaded, checked again before the first write.
TEST(RewriteInPlace, AnotherVersionIsNotWritten) {
  FileInMemory file(kOld);
  FileVersion loaded;
  ASSERT_TRUE(file.version(&loaded));
  FileVersion other = loaded;
  ++other.modified_ns;
  EXPECT_EQ(rewrite_in_place(file, kLonger.data(), kLonger.size(),
                             InPlaceReason::kHardLinks, &other)
                .failure,
            ReplaceFailure::kChanged);
  EXPECT_EQ(file.contents, kOld);
  EXPECT_EQ(file.syncs(), 0);
  EXPECT_TRUE(rewrite_in_place(file, kLonger.data(), kLonger.size(),
                               InPlaceReason::kHardLinks, &loaded)
                  .ok());
  EXPECT_EQ(file.contents, kLonger);
}

// Where the restore fails too, the journal stays, and the next run
// finishes the rewrite it tells of.
TEST(RewriteInPlace, ARestoreThatFailsLeavesTheJournalForTheNextRun) {
  FileInMemory file(kOldLarge, 1024);
  file.writes_fail_from = 2;  // the new bytes, and the old ones after them
  EXPECT_EQ(rewrite_in_place(file, kNewLarge.data(), kNewLarge.size(),
                             InPlaceReason::kHardLinks)
                .failure,
            ReplaceFailure::kWrite);
  EXPECT_NE(file.contents, kOldLarge);
  FileInMemory next(file.contents, 1024);
  EXPECT_EQ(finish_interrupted_rewrite(next, next.contents.size()),
            JournalOutcome::kCompleted);
  EXPECT_EQ(next.contents, kNewLarge);
}

// A power loss at any moment: before each write or cut and after it, what
// the disk can hold is what the last sync left, what the call made, or a
// mix of their units (and zeros where the length went ahead of the bytes,
// or where a cut zeroed the rest of its block). The next run then finds the old
// document, perhaps with blanks, or finishes the new one, on any block size.
TEST(RewriteInPlace, APowerLossAnywhereLeavesTheOldOrTheNextRunTheNew) {
  for (const std::uint64_t block : {512u, 1024u, 4096u, 65536u}) {
    for (const bool shrinking : {true, false}) {
      const std::string& from = shrinking ? kOldLarge : kNewLarge;
      const std::string& to = shrinking ? kNewLarge : kOldLarge;
      std::vector<std::string> states;
      FileInMemory file(from, block);
      file.on_change = [&](const std::string& after, bool cut) {
        const std::string& disk = file.durable;
        states.push_back(disk);
        states.push_back(after);
        if (cut) {
          // The zeros a cut writes within the block of the new end, ahead
          // of the shorter length.
          std::string zeroed = disk;
          const std::size_t end = std::min<std::size_t>(
              (after.size() + block - 1) / block * block, zeroed.size());
          zeroed.replace(after.size(), end - after.size(), end - after.size(),
                         '\0');
          states.push_back(zeroed);
          return;
        }
        const std::size_t length = std::max(disk.size(), after.size());
        for (std::size_t split = 0; split < length; split += kJournalUnit) {
          for (const bool new_first : {true, false}) {
            std::string first = new_first ? after : disk;
            std::string second = new_first ? disk : after;
            first.resize(length, '\0');
            second.resize(length, '\0');
            // What grows the file reaches the disk in the order of its
            // pages; only an overwrite may land later pages first.
            if (!new_first && after.size() > disk.size()) {
              second.replace(disk.size(), length - disk.size(),
                             length - disk.size(), '\0');
            }
            std::string mixed = first.substr(0, split) + second.substr(split);
            // Either length, the bytes within it not yet written as zeros.
            for (const std::size_t size : {disk.size(), after.size()}) {
              states.push_back(mixed.substr(0, size));
            }
          }
        }
      };
      ASSERT_TRUE(rewrite_in_place(file, to.data(), to.size(),
                                   InPlaceReason::kHardLinks)
                      .ok());
      for (const std::string& state : states) {
        FileInMemory next(state, block);
        const JournalOutcome outcome =
            finish_interrupted_rewrite(next, state.size());
        EXPECT_NE(outcome, JournalOutcome::kLeft)
            << block << " " << shrinking << " " << state.size();
        EXPECT_TRUE(next.contents == to ||
                    document_then_blanks(next.contents, from))
            << block << " " << shrinking << " " << state.size();
      }
    }
  }
}

// The next run finishes only what the journal proves: an edit since, kept
// with the journal, leaves both as they are.
TEST(FinishInterruptedRewrite, AnEditKeptWithTheJournalIsLeftAlone) {
  FileInMemory file(kOldLarge, 1024);
  file.failing_sync = 2;
  file.writes_fail_from = 3;  // the restore's write
  ASSERT_FALSE(rewrite_in_place(file, kNewLarge.data(), kNewLarge.size(),
                                InPlaceReason::kHardLinks)
                   .ok());
  struct Case {
    const char* label;
    std::size_t at;
    char byte;
    JournalOutcome outcome;
  };
  const Case cases[] = {
      {"as the run left it", 0, 0, JournalOutcome::kCompleted},
      {"an edit of the document", 10, 'x', JournalOutcome::kLeft},
      {"an edit of the blanks", 2000, 'x', JournalOutcome::kLeft},
      {"a zero within the new bytes", 10, '\0', JournalOutcome::kLeft},
  };
  for (const Case& c : cases) {
    std::string bytes = file.contents;
    if (c.byte != 0 || c.at != 0) bytes[c.at] = c.byte;
    FileInMemory next(bytes, 1024);
    EXPECT_EQ(finish_interrupted_rewrite(next, bytes.size()), c.outcome)
        << c.label;
    EXPECT_EQ(next.contents,
              c.outcome == JournalOutcome::kCompleted ? kNewLarge : bytes)
        << c.label;
    EXPECT_EQ(next.syncs(), c.outcome == JournalOutcome::kCompleted ? 2 : 0)
        << c.label;
  }
}

// Zeros at the very end, where a loss lost what grew the file, are the
// loader's to read as blanks: with no journal, nothing is written.
TEST(FinishInterruptedRewrite, ZerosWithoutAJournalAreNotWritten) {
  const std::string zeros(5000, '\0');
  std::string blanks_and_zeros = kOld;
  blanks_and_zeros.append("  ").append(zeros).append("  ");
  for (const std::string& bytes :
       {kOld + zeros, blanks_and_zeros, zeros, kOld + "-->\n"}) {
    FileInMemory file(bytes);
    file.failing_write = 1;
    EXPECT_EQ(finish_interrupted_rewrite(file, bytes.size()),
              JournalOutcome::kNone);
    EXPECT_EQ(file.contents, bytes);
    EXPECT_EQ(file.syncs(), 0);
  }
}

// A file that holds the new bytes already, perhaps left by a run killed
// before its last sync, is synced and not written.
TEST(ReplaceOpenFile, AFileThatHoldsTheBytesIsSyncedAndNotWritten) {
  FileInMemory file(kOld);
  file.failing_write = 1;
  const ReplaceResult result = replace_open_file(
      file, kOld.size(), 2, kOld.data(), kOld.size(), nullptr);
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.unchanged);
  EXPECT_EQ(file.syncs(), 1);
  EXPECT_EQ(file.contents, kOld);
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
