// SPDX-License-Identifier: MIT
#ifndef VELMORA_FS_FILE_LOCK_H_
#define VELMORA_FS_FILE_LOCK_H_

#include <cstdint>

namespace velmora {

/// An advisory lock that every run takes on the file it updates, from
/// before it loads the file until the file is replaced, so that runs on one
/// file queue instead of undoing each other's work. Programs that do not
/// take it are not held back; the version check of `replace_file_contents`
/// is what keeps their edits.
///
///   FileLock lock;
///   lock.acquire(path);   // waits for other runs; false: held by nobody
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
  /// that was locked. False when the file cannot be opened or locked in that
  /// time: the run then goes on without the lock.
  bool acquire(const char* path);
  void release();

 private:
  // The descriptor or handle that holds the lock; -1 for none.
  std::intptr_t held_ = -1;
};

}  // namespace velmora

#endif  // VELMORA_FS_FILE_LOCK_H_
