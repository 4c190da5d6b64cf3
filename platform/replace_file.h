// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_REPLACE_FILE_H_
#define VELMORA_PLATFORM_REPLACE_FILE_H_

#include <cstddef>

namespace velmora {

struct FileVersion;

/// Why a file was rewritten in place rather than replaced by a rename: the
/// cases where a new file would change what other users of the file see.
enum class InPlaceReason {
  kNone,
  /// No new file can be made in its directory.
  kDirectoryNotWritable,
  /// Its directory lets names be added but none taken away (append-only), so
  /// that a new file could never be renamed into place or removed.
  kDirectoryAppendOnly,
  /// It has more than one hard link, which a rename would split.
  kHardLinks,
  /// A new file could not be given its owner and group.
  kOwnerNotKept,
  /// A new file could not be given its access control list, its extended
  /// attributes or its inode flags.
  kAttributesNotKept,
  /// The rename was refused because the path is a mount point (a single
  /// file bind-mounted into a container) or crosses file systems.
  kRenameRefused,
  /// Another program holds it open without letting it be replaced (a
  /// running client, an indexer, a virus scanner), past a few short waits;
  /// Windows only.
  kHeldOpen,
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
  /// An attribute that a write clears (a file capability) could not be set
  /// again afterwards; nothing was written.
  kAttributes,
  kWrite,
  kSync,
  kClose,
  kRename,
  /// The file is no longer the version that was loaded: another program
  /// wrote it meanwhile. Nothing was written.
  kChanged,
};

struct ReplaceResult {
  ReplaceFailure failure = ReplaceFailure::kNone;
  InPlaceReason in_place_reason = InPlaceReason::kNone;
  /// The file held the new bytes already, and was left as it was.
  bool unchanged = false;
  bool ok() const { return failure == ReplaceFailure::kNone; }
};

/// Replaces the contents of the existing file at `path` with the `size`
/// bytes at `data`, durably: on success the new bytes are synced to disk.
///
/// Nothing is touched unless the file itself opens for writing, and nothing
/// is written when it holds those bytes already. With `expected`, nothing
/// is replaced unless the path still names that version of the file.
///
/// The path is resolved once. The bytes go to a new file beside the real
/// one that takes everything of it but its bytes and is swapped in, or for
/// the reasons of `InPlaceReason` the file is rewritten in place; each
/// step, on both systems, is told in full in the man page (Saving, and
/// WINDOWS), which this follows.
///
/// On failure the file keeps its old bytes and no new file is left. Never
/// throws. Call it with the signals of `HeldSignals` held.
ReplaceResult replace_file_contents(const char* path, const char* data,
                                    std::size_t size,
                                    const FileVersion* expected = nullptr);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_REPLACE_FILE_H_
