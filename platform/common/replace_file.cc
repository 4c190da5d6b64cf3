// SPDX-License-Identifier: MIT
#include "platform/replace_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "platform/common/file_text.h"
#include "platform/common/journal.h"
#include "platform/common/replace_steps.h"
#include "platform/common/save_tag.h"
#include "platform/read_file.h"
#include "platform/save_plan.h"

namespace velmora {
namespace {

// The file cut back to its old length before the journal was synced: only
// past it was anything written. What the write cleared is set again
// whatever else fails.
ReplaceResult cut_back(OpenFile& file, std::size_t old_size,
                       ReplaceFailure failure, InPlaceReason reason) {
  if (file.truncate(old_size)) file.sync();
  file.give_back_what_writes_clear();
  return failed(failure, reason);
}

// Steps 2 and 3: the `size` bytes at `data`, blanks up to the journal at
// `at`, synced, then the cut to their length, what the writes cleared set
// again, synced. The failure of the step that failed, else kNone; `*cut`
// tells whether the cut, which takes the journal away, was made.
ReplaceFailure write_and_cut(OpenFile& file, const char* data, std::size_t size,
                             std::uint64_t at, bool* cut) {
  *cut = false;
  std::size_t written = 0;
  if (!file.write_padded(data, size, static_cast<std::size_t>(at) - size,
                         &written)) {
    return ReplaceFailure::kWrite;
  }
  if (!file.sync()) return ReplaceFailure::kSync;
  if (!file.truncate(size)) return ReplaceFailure::kWrite;
  *cut = true;
  if (!file.give_back_what_writes_clear()) return ReplaceFailure::kMode;
  if (!file.sync()) return ReplaceFailure::kSync;
  return ReplaceFailure::kNone;
}

// A failure past the journal's sync. While the journal is in the file, the
// old bytes go back the way the new ones came, through the same steps, and
// the journal goes with the cut; a failure of that leaves it, for the next
// run to finish the rewrite with. Once the cut took it away, the old bytes
// go back and the file is cut to them, come what may of the syncs.
ReplaceResult give_up(OpenFile& file, const FileText& old_bytes,
                      std::uint64_t at, bool cut, ReplaceFailure failure,
                      InPlaceReason reason) {
  if (!cut) {
    bool restored_cut = false;
    write_and_cut(file, old_bytes.data(), old_bytes.size(), at, &restored_cut);
  } else {
    std::size_t written = 0;
    if (file.write_padded(old_bytes.data(), old_bytes.size(), 0, &written)) {
      file.truncate(old_bytes.size());
    }
    file.sync();
  }
  file.give_back_what_writes_clear();
  return failed(failure, reason);
}

bool only_blanks_or_zeros(const char* begin, const char* end) {
  return std::all_of(begin, end,
                     [](char byte) { return byte == ' ' || byte == '\0'; });
}

// Whether the end of `file`, of `file_size` bytes, may be a journal's:
// most files end as a document does, and only their last block is read.
bool tail_may_be_journal(OpenFile& file, std::uint64_t file_size) {
  if (file_size == 0) return false;
  char tail[4096];
  const std::uint64_t from =
      file_size > sizeof tail ? file_size - sizeof tail : 0;
  const auto count = static_cast<std::size_t>(file_size - from);
  return file.read_at(tail, count, from) != static_cast<std::int64_t>(count) ||
         may_end_in_journal(tail, count);
}

// What the next run makes of the `size` bytes of a file at `now`, its
// journal read into `*journal`: only what the file itself proves.
JournalInFile judge_journal(const char* now, std::size_t size,
                            Journal* journal) {
  switch (find_journal(now, size, journal)) {
    case JournalState::kNone:
      return JournalInFile::kNone;
    case JournalState::kUnfinished: {
      const auto old_size = static_cast<std::size_t>(journal->old_size);
      if (old_size > size || journal->at > size ||
          hash_bytes(now, old_size) != journal->old_digest ||
          !only_blanks_or_zeros(now + old_size, now + journal->at) ||
          size > journal->at + journal->length) {
        return JournalInFile::kComment;
      }
      return JournalInFile::kUnfinished;
    }
    case JournalState::kWhole:
      break;
  }
  return units_match(*journal, now) ? JournalInFile::kToFinish
                                    : JournalInFile::kComment;
}

}  // namespace

bool file_holds(OpenFile& file, std::uint64_t file_size, const char* data,
                std::size_t size) {
  if (file_size != size) return false;
  std::uint64_t offset = 0;
  const ReadSome read = [&](char* into, std::size_t room) -> std::int64_t {
    const std::int64_t got = file.read_at(into, room, offset);
    if (got > 0) offset += static_cast<std::uint64_t>(got);
    return got;
  };
  return file_holds(read, data, size);
}

ReplaceResult rewrite_in_place(OpenFile& file, const char* data,
                               std::size_t size, InPlaceReason reason,
                               const FileVersion* expected) {
  FileText old_bytes;
  // All of them, or they could not be put back: a read that ends early
  // must not pass for the file's end.
  if (!file.read_whole(&old_bytes)) {
    return failed(ReplaceFailure::kLookup, reason);
  }
  const std::size_t old_size = old_bytes.size();
  FileVersion now;
  if (expected != nullptr && (!file.version(&now) || now != *expected)) {
    return failed(ReplaceFailure::kChanged, reason);
  }
  const std::uint64_t at = journal_offset(old_size, size, file.block_size());
  // Blanks after the root load as nothing, and so does a comment: until the
  // cut the file reads as the old document or the new.
  std::string tail(static_cast<std::size_t>(at) - old_size, ' ');
  tail += make_journal(old_bytes.data(), old_size, data, size, at);
  const ReplaceResult reserved = file.reserve(old_size, tail.size(), size);
  if (!reserved.ok()) return failed(reserved.failure, reason);
  if (!file.write_at(tail.data(), tail.size(), old_size)) {
    return cut_back(file, old_size, ReplaceFailure::kWrite, reason);
  }
  FileVersion journaled;
  const bool known = file.version(&journaled);
  if (!file.sync()) {
    return cut_back(file, old_size, ReplaceFailure::kSync, reason);
  }
  // The journal is on the disk: from here the next run can finish the
  // rewrite. Another writer meanwhile had its bytes cut with the journal.
  if (!known || !file.version(&now) || now != journaled) {
    return cut_back(file, old_size, ReplaceFailure::kChanged, reason);
  }
  bool cut = false;
  const ReplaceFailure failure = write_and_cut(file, data, size, at, &cut);
  if (failure != ReplaceFailure::kNone) {
    return give_up(file, old_bytes, at, cut, failure, reason);
  }
  // Another writer that renamed its own file over the path meanwhile kept
  // its bytes; these went to a file that is no longer there.
  if (!file.still_at_path()) {
    return give_up(file, old_bytes, at, true, ReplaceFailure::kChanged, reason);
  }
  return rewrite_instead(reason);
}

bool holds_journal(OpenFile& file, std::uint64_t file_size) {
  if (!tail_may_be_journal(file, file_size)) return false;
  FileText now;
  Journal journal;
  return !file.read_whole(&now) ||
         find_journal(now.data(), now.size(), &journal) != JournalState::kNone;
}

JournalOutcome finish_interrupted_rewrite(OpenFile& file,
                                          std::uint64_t file_size) {
  if (!tail_may_be_journal(file, file_size)) return JournalOutcome::kNone;
  FileText now;
  if (!file.read_whole(&now) || now.size() != file_size) {
    return JournalOutcome::kLeft;
  }
  Journal journal;
  switch (judge_journal(now.data(), now.size(), &journal)) {
    case JournalInFile::kNone:
      return JournalOutcome::kNone;
    case JournalInFile::kComment:
      return JournalOutcome::kLeft;
    case JournalInFile::kUnfinished:
      if (!file.open_for_writing().ok() ||
          !file.truncate(static_cast<std::size_t>(journal.old_size))) {
        return JournalOutcome::kLeft;
      }
      file.give_back_what_writes_clear();
      file.sync();
      return JournalOutcome::kCutBack;
    case JournalInFile::kToFinish:
      break;
  }
  bool cut = false;
  if (!file.open_for_writing().ok() ||
      write_and_cut(file, journal.contents.data(), journal.contents.size(),
                    journal.at, &cut) != ReplaceFailure::kNone) {
    return JournalOutcome::kLeft;
  }
  return JournalOutcome::kCompleted;
}

ReplaceResult replace_open_file(OpenFile& file, std::uint64_t file_size,
                                std::uint64_t links, const char* data,
                                std::size_t size, const FileVersion* expected) {
  if (file_holds(file, file_size, data, size)) {
    // Another run killed before its last sync can have left these bytes:
    // 0 means they are on the disk. Where the system syncs only a file
    // open for writing, the sync fails, and the file is still left alone.
    file.sync();
    return {ReplaceFailure::kNone, InPlaceReason::kNone, true};
  }
  if (!file.find_name()) return failed(ReplaceFailure::kChanged);
  InPlaceReason reason = InPlaceReason::kHardLinks;
  if (links <= 1) {
    const ReplaceResult renamed =
        file.replace_with_new_file(data, size, expected);
    if (renamed.in_place_reason == InPlaceReason::kNone) return renamed;
    reason = renamed.in_place_reason;
  }
  const ReplaceResult writable = file.open_for_writing();
  if (!writable.ok()) return failed(writable.failure, reason);
  return rewrite_in_place(file, data, size, reason, expected);
}

ReplaceResult replace_file_contents(const char* path, const char* data,
                                    std::size_t size,
                                    const FileVersion* expected) {
  if (path == nullptr || *path == '\0') {
    return failed(ReplaceFailure::kNotWritable);
  }
  try {
    return replace_existing(path, data, size, expected);
  } catch (const std::exception&) {
    return failed(ReplaceFailure::kOutOfMemory);
  }
}

JournalInFile journal_in_file(const char* path) {
  FileText now;
  if (read_regular_file(path, 0, &now) != ReadOutcome::kRead) {
    return JournalInFile::kNone;
  }
  Journal journal;
  return judge_journal(now.data(), now.size(), &journal);
}

}  // namespace velmora
