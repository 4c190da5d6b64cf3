// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_LOCK_STEPS_H_
#define VELMORA_PLATFORM_COMMON_LOCK_STEPS_H_

// What each half gives for `FileLock`, whose waits and checks are written
// once over them. A file open to be locked is held as an integer: a
// descriptor, or a handle's value.

#include <cstdint>

namespace velmora {

inline constexpr std::intptr_t kNoLockFile = -1;

/// Opens the file at `path` (a symbolic link followed) to lock it;
/// `kNoLockFile` when it cannot be opened or is not a regular file.
std::intptr_t open_to_lock(const char* path);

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
LockTry try_lock(std::intptr_t file);

/// Whether `path` still names the file open at `file`.
bool path_names_locked(const char* path, std::intptr_t file);

/// Closes `file`, which lets its lock go.
void close_locked(std::intptr_t file);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_LOCK_STEPS_H_
