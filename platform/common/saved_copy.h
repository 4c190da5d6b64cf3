// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_SAVED_COPY_H_
#define VELMORA_PLATFORM_COMMON_SAVED_COPY_H_

// The copy of the new bytes that a rewrite in place keeps beside the file
// until they are synced, so that the next run can make a file that a power
// loss tore whole again; and the names of every file a run makes beside the
// file it saves. Written once; each half makes, finds and removes the files.
//
// A copy is a record, then the new bytes:
//
//   velmora copy 1
//   file-system <hex>   inode <n>   generation <n or ->
//   old <length>   new <length>
//   5 lines of block digests: the old bytes at the old length, the new
//     bytes at the old length, the old at the new, the new at the new
//     (each text followed by blanks up to the length named, or cut
//     there), and the old at the new followed by zeros: a file system that
//     writes a new length before the data within it (ext4's
//     data=writeback) shows the blanks that grow the file as zeros
//   check <digest of the lines above>
//   the new bytes

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

/// Which file a copy belongs to, in terms that survive a reboot: not the
/// device number, which a loop device or a disk found in another order
/// changes.
struct FileIdentity {
  /// The file system's UUID, else the id the system gives it, as hex.
  std::string file_system;
  std::uint64_t inode = 0;
  /// The inode's generation, where the file system tells it: an inode
  /// number used again for another file has another one.
  std::uint64_t generation = 0;
  bool has_generation = false;

  bool operator==(const FileIdentity& other) const {
    return file_system == other.file_system && inode == other.inode &&
           generation == other.generation &&
           has_generation == other.has_generation;
  }
};

/// The piece that every file a run makes beside the file named `name`
/// begins with, in the directory that `directory_token` tells:
/// ".velmora-NAME-TOKEN-", where a name too long to leave the whole within
/// 255 bytes is "#" and its digest instead, and a name that begins with
/// "#" takes a second: no name's form is another's.
std::string own_prefix(const std::string& name,
                       const std::string& directory_token);

/// A short text for the directory `inode` of the file system `file_system`.
std::string directory_token(const std::string& file_system,
                            std::uint64_t inode);

/// The blocks of a copy's digests; also the most a disk is taken to write
/// whole, so that a file of one such block needs no copy.
constexpr std::size_t kCopyBlock = 4096;

/// What ends the name of a copy, after the prefix and six letters.
extern const char kCopySuffix[];
/// How many letters follow the prefix.
constexpr std::size_t kNameLetters = 6;

/// The record of a copy of `size` new bytes at `data` for the file of
/// `identity` that holds the `old_size` bytes at `old_bytes`; the new
/// bytes follow it.
std::string copy_record(const FileIdentity& identity, const char* old_bytes,
                        std::size_t old_size, const char* data,
                        std::size_t size);

/// A copy as read back.
struct SavedCopy {
  FileIdentity identity;
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  /// The digests, as `copy_record` lists them.
  std::vector<std::uint64_t> old_at_old, new_at_old, old_at_new, new_at_new,
      old_zeros_at_new;
  /// Where the new bytes begin.
  std::size_t body = 0;
};

enum class CopyState {
  /// Its record and its bytes are whole.
  kWhole,
  /// Empty, or a record cut short or not yet synced: the run that made it
  /// had not begun to write the file.
  kUnfinished,
  /// Not a copy of this kind.
  kForeign,
};

/// Reads the `size` bytes at `bytes` as a copy.
CopyState read_copy(const char* bytes, std::size_t size, SavedCopy* copy);

/// The most of a copy that `read_copy_head` needs.
constexpr std::size_t kCopyHead = 512;

/// Reads the first lines of a copy from the `size` bytes at `bytes` (up to
/// `kCopyHead`), before anything more of it is read: `*total` gets the
/// length that its record gives the whole copy, `*old_size` and
/// `*new_size` the lengths of the file it names. kWhole when they could be
/// had; kUnfinished for a copy whose first lines are cut short.
CopyState read_copy_head(const char* bytes, std::size_t size,
                         std::uint64_t* total, std::uint64_t* old_size,
                         std::uint64_t* new_size);

/// Whether the `size` bytes at `file` are the old or the new length and
/// each block of them is the old or the new bytes at that place (or, at
/// the new length, the old followed by zeros): what a power loss during the
/// rewrite can leave, and nothing an edit would.
bool torn_between(const SavedCopy& copy, const char* file, std::size_t size);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_SAVED_COPY_H_
