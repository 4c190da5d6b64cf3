// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_SAVE_PLAN_H_
#define VELMORA_PLATFORM_SAVE_PLAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/replace_file.h"

namespace velmora {

/// What can be read about a file and its folder without writing anything,
/// as far as it bears on how a save would replace the file. Each fact that
/// cannot be read counts as the one that lets the save try the swap: the
/// act then tells, and the save falls back as it always has.
struct SaveFacts {
  bool regular = true;
  /// Its permissions, flags and mount let this process write it.
  bool takes_writes = true;
  std::uint64_t links = 1;
  bool folder_append_only = false;
  /// A new file can be made in its folder.
  bool folder_writable = true;
  /// A new file could be given the file's owner and group.
  bool owner_kept = true;
  /// A new file could be given the file's flags, project ID, access list
  /// and extended attributes.
  bool attributes_kept = true;
  /// A rename over it would not cross a mount (a file bind-mounted alone).
  bool same_mount = true;
  /// After a write by this process, the set-id bits could be given back.
  bool set_id_kept = true;
  /// A file capability, which a write clears, could be set again.
  bool capability_kept = true;
};

enum class SaveWay { kSwap, kInPlace };

/// How a save would replace a file, decided before anything is written.
struct SaveChoice {
  /// kNone, or the failure the save would meet before it writes a byte
  /// (kNotRegularFile, kNotWritable, kMode, kAttributes).
  ReplaceFailure refusal = ReplaceFailure::kNone;
  SaveWay way = SaveWay::kSwap;
  InPlaceReason reason = InPlaceReason::kNone;
};

/// The save's choice over `facts`: the one place where it is made, which
/// the save acts on and a report only tells.
SaveChoice choose_save(const SaveFacts& facts);

/// What can be known about saving the file at `path`, read without
/// opening anything for writing and without taking a lock.
struct SavePlan {
  /// The file opened for reading (else nothing else here is known).
  bool opened = false;
  /// It does not open for reading, though it exists.
  bool unreadable = false;
  SaveFacts facts;
  SaveChoice choice;
  /// Another program holds the file's lock now, as far as the system
  /// shows it; a run would wait for it.
  bool lock_held = false;
};

/// Reads what `choose_save` needs for the file at `path`, and its choice.
SavePlan plan_save(const char* path);

/// Whether `path` names anything (a file, a folder, a device, a FIFO),
/// asked without opening it.
bool names_something(const char* path);

/// Whether the next run's repair can put a save's new file in under a name
/// that names nothing: Windows, whose move can leave it so; a POSIX swap
/// never does.
bool repair_may_fill_name();

/// The names of the files beside the file at `path` that look like what an
/// earlier save left there for it (`.velmora-` and the file's name on
/// POSIX, the hash of its name on Windows), read from its folder's listing
/// alone: none is opened or trusted here.
std::vector<std::string> files_left_beside(const char* path);

/// What a rewrite in place left inside the file at `path`, as the next
/// run's repair would take it: read, never written.
enum class JournalInFile {
  kNone,
  /// A journal that never reached the disk whole: the file was not yet
  /// written, and the next run cuts it back to the old document.
  kUnfinished,
  /// A whole journal that the file proves: the next run finishes its save.
  kToFinish,
  /// A journal the file no longer proves (an edit since): it stays as an
  /// ordinary comment.
  kComment,
};
JournalInFile journal_in_file(const char* path);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_SAVE_PLAN_H_
