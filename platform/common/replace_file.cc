// SPDX-License-Identifier: MIT
#include "platform/replace_file.h"

#include <algorithm>
#include <exception>

#include "platform/common/file_text.h"
#include "platform/common/replace_steps.h"
#include "platform/read_file.h"

namespace velmora {
namespace {

// Puts back the first `changed` bytes of `old_bytes`, and what the writes
// cleared, then truncates the file to their length when it grew, and syncs;
// it never truncates unless the bytes before the new end are the old ones.
// True when the file holds the old bytes again, synced or not.
bool restore(OpenFile& file, const FileText& old_bytes, std::size_t changed,
             bool longer) {
  const std::size_t count = std::min(changed, old_bytes.size());
  std::size_t written = 0;
  const bool rewritten =
      file.write_padded(old_bytes.data(), count, 0, &written);
  const bool cut = rewritten && (!longer || file.truncate(old_bytes.size()));
  file.give_back_what_writes_clear();  // after the cut, which clears the same
  if (cut) file.sync();
  return cut;
}

// A failed rewrite: the old bytes back, and the copy gone once they are (a
// copy left would give the next run the new bytes of a run that failed).
ReplaceResult give_up(OpenFile& file, const FileText& old_bytes,
                      std::size_t changed, bool longer, ReplaceFailure failure,
                      InPlaceReason reason) {
  file.drop_copy(restore(file, old_bytes, changed, longer));
  return failed(failure, reason);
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
                               std::size_t size, InPlaceReason reason) {
  FileText old_bytes;
  // All of them, or they could not be put back: a read that ends early
  // must not pass for the file's end.
  if (!file.read_whole(&old_bytes)) {
    return failed(ReplaceFailure::kLookup, reason);
  }
  const std::size_t old_size = old_bytes.size();
  const ReplaceResult kept =
      file.keep_copy(old_bytes.data(), old_size, data, size, reason);
  if (!kept.ok()) return failed(kept.failure, reason);
  const bool longer = size > old_size;
  if (longer) {
    // A length and the bytes within it do not reach the disk together: the
    // file grows first, by blanks that load as nothing after the old root,
    // and the new bytes then change no length.
    bool synced = false;
    if (!file.write_blanks(old_size, size - old_size, &synced)) {
      return give_up(file, old_bytes, 0, true, ReplaceFailure::kWrite, reason);
    }
    if (!synced && !file.sync()) {
      return give_up(file, old_bytes, 0, true, ReplaceFailure::kSync, reason);
    }
  }
  // Blanks after the root load as nothing, so until the truncation the file
  // reads as the new document; a shorter length never comes before them.
  const std::size_t blanks = longer ? 0 : old_size - size;
  std::size_t written = 0;
  if (!file.write_padded(data, size, blanks, &written)) {
    return give_up(file, old_bytes, written, longer, ReplaceFailure::kWrite,
                   reason);
  }
  if (blanks > 0) {
    if (!file.sync()) {
      return give_up(file, old_bytes, old_size, false, ReplaceFailure::kSync,
                     reason);
    }
    if (!file.truncate(size)) {
      return give_up(file, old_bytes, old_size, false, ReplaceFailure::kWrite,
                     reason);
    }
  }
  if (!file.give_back_what_writes_clear()) {
    return give_up(file, old_bytes, std::max(size, old_size), longer,
                   ReplaceFailure::kMode, reason);
  }
  if (!file.sync()) {
    return give_up(file, old_bytes, std::max(size, old_size), longer,
                   ReplaceFailure::kSync, reason);
  }
  // Another writer that renamed its own file over the path meanwhile kept
  // its bytes; these went to a file that is no longer there.
  if (!file.still_at_path()) {
    return give_up(file, old_bytes, std::max(size, old_size), longer,
                   ReplaceFailure::kChanged, reason);
  }
  file.drop_copy(true);
  return rewrite_instead(reason);
}

ReplaceResult replace_open_file(OpenFile& file, std::uint64_t file_size,
                                std::uint64_t links, const char* data,
                                std::size_t size, const FileVersion* expected) {
  if (file_holds(file, file_size, data, size)) {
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
  return rewrite_in_place(file, data, size, reason);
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

}  // namespace velmora
