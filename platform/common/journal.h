// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_JOURNAL_H_
#define VELMORA_PLATFORM_COMMON_JOURNAL_H_

// The journal that a rewrite in place writes into the file itself, past
// its contents, before it writes a byte of them: an XML comment after the
// root element, so that any reader still reads the document before it.
// It starts at `at`, the first multiple of the file system's block at or
// after both lengths, so that the zeroing that a cut causes within the
// block of the new end never reaches it. Its form:
//
//   <!-- velmora journal 1 old O new N at J length L old-digest D check C
//   old-units <a digest of each 512-byte unit of the old bytes up to J>
//   new-units <the same of the new bytes up to J>
//   record R
//   <the new bytes in base64>
//   -->
//
// The bytes up to J are each text followed by blanks. The first line fits
// in one unit, which a disk writes whole; its check is the digest of the
// line before it, and R that of every line before it: a first line that
// checks out with a record that does not is a journal that never reached
// the disk whole, written past an old document that is still there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

/// The unit of the journal's digests: the least a disk writes whole.
constexpr std::size_t kJournalUnit = 512;

/// Where the journal of a rewrite from `old_size` to `new_size` bytes
/// starts on a file system of blocks of `block` bytes.
std::uint64_t journal_offset(std::uint64_t old_size, std::uint64_t new_size,
                             std::uint64_t block);

/// The journal's text for the `old_size` bytes at `old_bytes` becoming the
/// `size` bytes at `data`, to go at `at`.
std::string make_journal(const char* old_bytes, std::size_t old_size,
                         const char* data, std::size_t size, std::uint64_t at);

/// A journal as read back from a file.
struct Journal {
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::uint64_t at = 0;
  std::uint64_t length = 0;
  std::uint64_t old_digest = 0;
  std::vector<std::uint64_t> old_units;
  std::vector<std::uint64_t> new_units;
  /// The new bytes, decoded and checked against their units.
  std::string contents;
};

enum class JournalState {
  /// No first line of a journal that checks out.
  kNone,
  /// The first line checks out, the rest does not: the journal never
  /// reached the disk whole, and the file was not yet written.
  kUnfinished,
  /// Every line checks out, and the new bytes match their units.
  kWhole,
};

/// Finds the journal in the `size` bytes of a file at `file`: the last
/// first line of one at a multiple of the unit; `*journal` gets what it
/// tells (the lengths, `at` and the old digest for an unfinished one).
JournalState find_journal(const char* file, std::size_t size, Journal* journal);

/// Whether each unit of the `at` bytes at `file` (the file before the
/// journal) is the old bytes or the new ones, each followed by blanks up
/// to the journal, where past either end zeros may stand for blanks: what
/// the writes of a rewrite, of its undoing and of its cut can leave, and
/// nothing an edit would.
bool units_match(const Journal& journal, const char* file);

/// Whether the journal's tail can be told from an ordinary document's:
/// the `size` bytes at `tail`, the end of a file, hold a zero or end in
/// something other than `>` and blanks, or in a comment's end.
bool may_end_in_journal(const char* tail, std::size_t size);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_JOURNAL_H_
