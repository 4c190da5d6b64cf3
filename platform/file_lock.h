// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_FILE_LOCK_H_
#define VELMORA_PLATFORM_FILE_LOCK_H_

namespace velmora {

/// How taking the lock ended.
enum class LockOutcome {
  kHeld,
  /// The file cannot be opened, or is not a regular file.
  kNoFile,
  /// Another program kept it, or kept replacing the file, past the wait.
  kBusy,
};

/// The open file that holds a lock, as each half keeps it.
struct LockedFile;

/// An advisory lock that every run takes on the file it updates, from
/// before it loads the file until the file is replaced, so that runs on one
/// file queue instead of undoing each other's work. A program that holds
/// it is never written over: without the lock nothing is replaced. Programs
/// that do not take it are not held back; the version check of
/// `replace_file_contents` is what keeps their edits.
///
///   FileLock lock;
///   if (lock.acquire(path) != LockOutcome::kHeld) ... give up, untouched
///   ... load, change, replace ...
///                         // released at the end of the scope
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  /// Waits for the lock on the file at `path` (a symbolic link followed),
  /// ten seconds at most, and takes it once the path still names the file
  /// that was locked. Where the file system has no such locks, nobody can
  /// hold one, and it counts as held.
  LockOutcome acquire(const char* path);
  void release();

 private:
  LockedFile* held_ = nullptr;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_FILE_LOCK_H_
