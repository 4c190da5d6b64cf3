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
  /// attributes or its inode flags; on Windows, or the file has what a new
  /// file is not given (named streams, compression, encryption, sparseness).
  kAttributesNotKept,
  /// The rename was refused because the path is a mount point (a single
  /// file bind-mounted into a container) or crosses file systems.
  kRenameRefused,
  /// Another program holds it open without letting it be replaced (a
  /// running client, an indexer, a virus scanner; under wine, any program
  /// that holds it open), past a few short waits; Windows only.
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
  /// Memory ran out.
  kOutOfMemory,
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
/// On failure the file keeps its old bytes and no new file is left. Never
/// throws. The calling sequence:
///
///   FileLock lock;                     // runs on one file queue
///   lock.acquire(path);
///   read_regular_file(path, ..., &version);
///   ... the new bytes ...
///   {
///     const HeldSignals held;          // no signal ends a replace midway
///     replace_file_contents(path, data, size, &version);
///   }
///
/// The steps, on both systems:
///
///   1. Open the file by `path` for reading (on Windows with every kind
///      of sharing); the path is never looked up again for the bytes. A
///      directory or device is kNotRegularFile, a file that does not open
///      kNotWritable.
///   2. The open file must take writes (its permissions, the read-only
///      attribute, the immutable or append-only flag, a read-only mount),
///      else kNotWritable; and with `expected` be that version, else
///      kChanged.
///   3. If it holds exactly the new bytes, it is synced (where the system
///      syncs a file open for reading; another run may have been killed
///      before its last sync), and nothing more: `unchanged`.
///      Windows opens it for writing only now, with every kind of sharing,
///      and checks steps 1 and 2 again on that handle.
///   4. Find the file's directory and its name there from the open file:
///      POSIX follows each symbolic link from the directory it stands in
///      and checks that the entry found is the open file (kChanged if
///      not); Windows takes the open file's final path when it makes the
///      new file (kLookup if there is none).
///   5. Unless the file has more than one hard link: make a new file
///      `.velmora-*` in that directory and give it what makes the file
///      what it is beside its bytes, then the bytes, then sync and close
///      it. POSIX: inode flags, the project ID and XFS's extended flags,
///      owner and group, the bytes, extended
///      attributes and the access list, the mode (set-id bits last, as a
///      write clears them). Windows: the bytes, the owner, the attributes,
///      the creation time and the access list.
///   6. Swap it in. POSIX: the path is checked to name `expected` just
///      before (kChanged if not), then an atomic exchange (renameat2
///      RENAME_EXCHANGE) leaves the old file at the new file's name, where
///      it is checked again and put back if it is not `expected` (kChanged);
///      where the file system has no exchange, `expected` is checked again
///      just before a plain rename. Then the directory is synced. Windows:
///      one rename, so that the name never names nothing: `expected` (file
///      ID, size, times) is checked through the open handle, which shares
///      deletion, then a rename with POSIX semantics (Windows 10 1607 and
///      later, NTFS); where the system refuses it, every handle of the run's
///      own on the file is closed, `expected` checked once more through a
///      handle opened for it, and a move over the file, which is refused
///      while any program holds it open and tried again in short steps for
///      about half a second. A file with named streams, compression,
///      encryption or sparseness, which a new file is not given, is
///      rewritten in place.
///   7. Where a new file would change what other users see (the reasons of
///      `InPlaceReason`), rewrite in place instead, through the file's own
///      descriptor or handle (POSIX opens it for writing now, through its
///      directory, and reads its mode and capability first: kMode when
///      the writer could not give back the set-id bits that its write
///      clears, kAttributes when the capability could not be set again,
///      both before anything is written; Windows opens it again if a
///      refused move closed it, kChanged unless it is still that version):
///      read every old byte, check the version again, reserve the space
///      past the old end (POSIX: fallocate, kWrite where there is none),
///      write blanks up to J, the first multiple of the file system's block
///      past both lengths, and at J the journal (a comment holding the new
///      bytes and the digests of both texts, `platform/common/journal.h`),
///      and sync; check that the version is what that left (kChanged);
///      write the new bytes and blanks up to J in one write, sync, cut to
///      the new length, set again what the writes cleared (a capability,
///      the set-id bits, checked to be there afterwards, else kMode), sync;
///      check that the path still names the file (kChanged if not). A
///      failure before the journal's sync cuts the file back; one after it
///      writes the old bytes back the same way; only a failure of that
///      leaves the journal for the next run.///
/// The man page tells the same for users (Saving, and WINDOWS).
ReplaceResult replace_file_contents(const char* path, const char* data,
                                    std::size_t size,
                                    const FileVersion* expected = nullptr);

/// Puts right, before the check reads the file, what an interrupted save of
/// this utility (a power loss, SIGKILL) left for the file at `path`, and
/// prints nothing. Never throws.
///
/// Windows: a file beside it is taken only when, opened without following
/// reparse points, it is a file of its own (one link, its final path the
/// one listed) owned by the run's user or the file's owner, its name
/// records this name, its byte count and a hash of its bytes, and its size
/// is that count (checked before a byte is read). Where the name names
/// nothing, the newest such file goes in under a mutex named after the
/// path; beside a file, such files no longer than their count are removed
/// under the file's lock, waited for as the update waits.
///
/// On both systems, under the file's lock, waited for as the update waits
/// (a run that holds it is saving; one of this very run's counts as held),
/// and only where the file's end may be a journal's: a whole journal of a
/// rewrite in place whose file holds in every unit the old bytes or the new
/// (past either end, blanks or zeros) has the rewrite finished through the
/// steps of a save (mode, set-id bits and capability given back and
/// checked); a journal whose rest never reached the disk, after the very
/// old bytes, is cut off. Anything else is left as it is; zeros that a
/// power loss leaves of the blanks are read as blanks by the loader.
///
/// POSIX: where the directory holds files named for this file
/// (`.velmora-NAME-TOKEN-XXXXXX`), regular with one link and owned by the
/// run's user or the file's owner, it waits for the file's lock as the
/// update does, and under it the new file of a replace, or the old one it
/// swapped out, goes.
void repair_interrupted_save(const char* path);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_REPLACE_FILE_H_
