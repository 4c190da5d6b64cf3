// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_LOCK_STEPS_H_
#define VELMORA_PLATFORM_COMMON_LOCK_STEPS_H_

// What each half gives for `FileLock`, whose waits and checks are written
// once over them. Each half defines `LockedFile`, its open file.

#include <memory>

#include "platform/file_lock.h"

namespace velmora {

/// Closes a file opened by `open_to_lock`, which lets its lock go.
struct CloseLocked {
  void operator()(LockedFile* file) const;
};

using LockedFilePtr = std::unique_ptr<LockedFile, CloseLocked>;

/// Opens the file at `path` (a symbolic link followed) to lock it; null
/// when it cannot be opened or is not a regular file.
LockedFilePtr open_to_lock(const char* path);

/// How one try for the lock went.
enum class LockTry {
  kTaken,
  /// The file system has no such locks, for anybody.
  kNoLocks,
  /// Another program holds it: try again.
  kHeldElsewhere,
  kFailed,
};

/// Tries once for the lock on `file`, without waiting.
LockTry try_lock(LockedFile& file);

/// Whether `path` still names the file open at `file`.
bool path_names_locked(const char* path, LockedFile& file);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_LOCK_STEPS_H_
