// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_REPLACE_STEPS_H_
#define VELMORA_PLATFORM_COMMON_REPLACE_STEPS_H_

// The steps of replacing a file that are the same on every system, shared
// by both halves of the platform layer: the order of the decisions, the
// comparison of the file with the new bytes, and the rewrite through its own
// descriptor or handle. Each half opens the file, checks its version, and
// gives the primitives below.

#include <cstddef>
#include <cstdint>

#include "platform/read_file.h"
#include "platform/replace_file.h"

namespace velmora {

class FileText;

inline ReplaceResult failed(ReplaceFailure failure,
                            InPlaceReason reason = InPlaceReason::kNone) {
  return {failure, reason, false};
}

inline ReplaceResult rewrite_instead(InPlaceReason reason) {
  return {ReplaceFailure::kNone, reason, false};
}

/// Whether a step's result ends a replace by a new file: a failure, or a
/// reason to rewrite in place instead.
inline bool ends_here(const ReplaceResult& result) {
  return !result.ok() || result.in_place_reason != InPlaceReason::kNone;
}

/// A replace by a new file, written once over each half's `Steps`:
///
///   using Temporary = TemporaryFile<...>;
///   ReplaceResult where_to_make();           // may the directory take it
///   Temporary make();                        // the new file, empty
///   ReplaceResult not_made(const Temporary&);  // why it was not made
///   ReplaceResult carry_over_to_empty(Temporary&);  // what must come first
///   bool write(Temporary&, const char* data, std::size_t size);
///   ReplaceResult carry_over_to_written(Temporary&);  // what a write undoes
///   bool sync(Temporary&);
///   ReplaceResult swap_in(Temporary&, const FileVersion* expected);
///   void make_durable();                     // the swap, once it is done
///
/// A failure leaves nothing to put back; a reason in `in_place_reason`
/// with no failure asks for the rewrite in place instead.
template <typename Steps>
ReplaceResult swap_in_new_file(Steps& steps, const char* data, std::size_t size,
                               const FileVersion* expected) {
  ReplaceResult result = steps.where_to_make();
  if (ends_here(result)) return result;
  typename Steps::Temporary made = steps.make();
  if (!made.created()) return steps.not_made(made);
  result = steps.carry_over_to_empty(made);
  if (ends_here(result)) return result;
  if (!steps.write(made, data, size)) return failed(ReplaceFailure::kWrite);
  result = steps.carry_over_to_written(made);
  if (ends_here(result)) return result;
  if (!steps.sync(made)) return failed(ReplaceFailure::kSync);
  if (!made.file().close()) return failed(ReplaceFailure::kClose);
  result = steps.swap_in(made, expected);
  if (ends_here(result)) return result;
  steps.make_durable();
  return {};
}

/// The file to replace, open through the path it was opened by.
class OpenFile {
 public:
  virtual ~OpenFile() = default;

  /// Finds what the later steps need to reach the file without its path
  /// (its directory and its name there); false when the path no longer names
  /// this file.
  virtual bool find_name() { return true; }
  /// Replaces the file by a new one that holds the `size` bytes at `data`,
  /// if the path still names `expected`. A failure leaves nothing to put
  /// back; a reason in `in_place_reason` with no failure asks for the rewrite
  /// in place instead.
  virtual ReplaceResult replace_with_new_file(const char* data,
                                              std::size_t size,
                                              const FileVersion* expected) = 0;
  /// Makes the file take the writes of a rewrite in place.
  virtual ReplaceResult open_for_writing() { return {}; }

  /// Reads up to `size` bytes at `offset`: the count, 0 at the end, negative
  /// on an error.
  virtual std::int64_t read_at(char* data, std::size_t size,
                               std::uint64_t offset) = 0;
  /// Every byte of the file, from the first; false unless all of them.
  virtual bool read_whole(FileText* bytes) = 0;
  /// Writes `size` bytes of `data` and then `blanks` spaces at offset 0, in
  /// one call where the system takes it whole. `*written` gets how many
  /// bytes went in.
  virtual bool write_padded(const char* data, std::size_t size,
                            std::size_t blanks, std::size_t* written) = 0;
  /// Writes `size` bytes of `data` at `offset`, which may lie past the end.
  virtual bool write_at(const char* data, std::size_t size,
                        std::uint64_t offset) = 0;
  virtual bool sync() = 0;
  /// Truncates the file to `size` bytes.
  virtual bool truncate(std::size_t size) = 0;
  /// Whether the path still names this file.
  virtual bool still_at_path() = 0;
  /// Sets again what a write or a cut clears (the set-id bits, a file
  /// capability); called once the new bytes are in, before they are
  /// synced. False when that could not be had.
  virtual bool give_back_what_writes_clear() { return true; }

  /// The file system's block: what a cut zeroes the rest of, and what a
  /// disk writes whole at most.
  virtual std::uint64_t block_size() = 0;
  /// The version of the file as it is now, through its own descriptor or
  /// handle; false when it cannot be had.
  virtual bool version(FileVersion* now) = 0;
  /// Makes sure that `length` bytes at `offset`, past the end, can be
  /// written without running out of space, and that the file can then be
  /// rewritten to `new_size` bytes; a failure writes nothing.
  virtual ReplaceResult reserve(std::uint64_t /*offset*/,
                                std::uint64_t /*length*/,
                                std::uint64_t /*new_size*/) {
    return {};
  }
};

/// Whether `file`, of `file_size` bytes, holds exactly the `size` bytes at
/// `data`; compared a piece at a time, so that the file's bytes never take
/// memory beside the new ones.
bool file_holds(OpenFile& file, std::uint64_t file_size, const char* data,
                std::size_t size);

/// Rewrites `file` with the `size` bytes at `data` through a journal
/// written into the file itself (`platform/common/journal.h`), so that at
/// every moment the file holds the old document or the new one, followed by
/// blanks and perhaps the journal, and the next run can finish what a power
/// loss cut short:
///
///   1. past the old end, blanks up to the journal's place and the journal,
///      the space reserved first (kWrite where it cannot be had); sync;
///   2. the new bytes, then blanks up to the journal; sync;
///   3. the cut to the new length; what a write clears set again; sync.
///
/// The version is checked against `expected` before step 1 and against what
/// step 1 left before step 2 (kChanged). A failure before step 1 is synced
/// cuts the file back to the old length; one after it writes the old bytes
/// back, syncs and cuts; only a failure of that leaves the journal for the
/// next run. `reason` goes into the result either way.
ReplaceResult rewrite_in_place(OpenFile& file, const char* data,
                               std::size_t size, InPlaceReason reason,
                               const FileVersion* expected = nullptr);

/// What the next run made of a journal left in a file.
enum class JournalOutcome {
  /// The file ends in no journal.
  kNone,
  /// A whole journal whose file holds only what the rewrite could leave:
  /// its new bytes are in, synced and cut to length.
  kCompleted,
  /// A journal that never reached the disk whole, after the old bytes: the
  /// file is cut back to them.
  kCutBack,
  /// Anything else: left as it is, the journal an ordinary comment.
  kLeft,
};

/// Whether `file`, of `file_size` bytes, ends in a journal, whole or not
/// (or could not be read to tell); most files have only their last block
/// read.
bool holds_journal(OpenFile& file, std::uint64_t file_size);

/// Finishes, or undoes, the rewrite in place that a power loss or a kill
/// cut short in `file`, of `file_size` bytes, as its own journal proves;
/// the caller holds the file's lock. Opens it for writing only to write.
JournalOutcome finish_interrupted_rewrite(OpenFile& file,
                                          std::uint64_t file_size);

/// The platform's finishing of an interrupted rewrite in the file at
/// `path` (`finish_interrupted_rewrite` over the half's open file), for a
/// caller that holds the file's lock; quiet, and never throws.
void finish_rewrite_at(const char* path);

/// What replacing `file`, of `file_size` bytes and `links` hard links,
/// whose version was checked, comes to: left as it was when it holds the
/// bytes already; else replaced by a new file, unless it has several links
/// or the new file cannot stand in for it; else rewritten in place.
ReplaceResult replace_open_file(OpenFile& file, std::uint64_t file_size,
                                std::uint64_t links, const char* data,
                                std::size_t size, const FileVersion* expected);

/// The platform's replacement of the file at `path`, which is neither null
/// nor empty; `replace_file_contents` turns what it throws into a failure.
ReplaceResult replace_existing(const char* path, const char* data,
                               std::size_t size, const FileVersion* expected);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_REPLACE_STEPS_H_
