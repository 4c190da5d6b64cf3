// SPDX-License-Identifier: MIT
#ifndef VELMORA_FS_REPLACE_FILE_H_
#define VELMORA_FS_REPLACE_FILE_H_

#include <cstddef>

namespace velmora {

/// Why a file was rewritten in place rather than replaced by a rename: the
/// cases where a new file would change what other users of the file see.
enum class InPlaceReason {
  kNone,
  /// No new file can be made in its folder.
  kFolderNotWritable,
  /// It has more than one hard link, which a rename would split.
  kHardLinks,
  /// A new file could not be given its owner and group.
  kOwnerNotKept,
};

/// The step at which replacing a file failed.
enum class ReplaceFailure {
  kNone,
  /// The file does not exist or does not open for writing.
  kNotWritable,
  kNotRegularFile,
  /// The real path of the file, or the old bytes to restore, could not be
  /// had.
  kLookup,
  kTemporaryFile,
  kMode,
  kWrite,
  kSync,
  kClose,
  kRename,
};

struct ReplaceResult {
  ReplaceFailure failure = ReplaceFailure::kNone;
  InPlaceReason in_place = InPlaceReason::kNone;
  bool ok() const { return failure == ReplaceFailure::kNone; }
};

/// Replaces the contents of the existing file at `path` with the `size`
/// bytes at `data`, durably: on success the new bytes are synced to disk.
///
/// Nothing is touched unless the file itself opens for writing. The bytes
/// go to a new file in the folder of the real file (a symbolic link is
/// followed and stays a link), which is synced, given the original's mode,
/// owner and group, and renamed over it; the folder is synced after. For
/// the reasons of `InPlaceReason` the file is instead rewritten in place,
/// and its old bytes are put back if that fails.
///
/// On failure the file keeps its old bytes and no new file is left. Never
/// throws.
ReplaceResult replace_file_contents(const char* path, const char* data,
                                    std::size_t size);

}  // namespace velmora

#endif  // VELMORA_FS_REPLACE_FILE_H_
