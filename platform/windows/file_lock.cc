// SPDX-License-Identifier: MIT
#include <new>
#include <string>
#include <utility>

#include "platform/common/lock_steps.h"
#include "platform/common/save_tag.h"
#include "platform/read_file.h"
#include "platform/windows/io.h"

namespace velmora {
namespace {

// The file's identity: its volume and its file ID, which a replace by a new
// file changes.
bool identify(const std::wstring& path, FileVersion* identity) {
  const UniqueHandle file(open_shared(path, FILE_READ_ATTRIBUTES));
  HandleInfo info;
  info.version = identity;
  return file.valid() && describe(file.get(), &info) &&
         (info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

// Runs queue on a mutex named after the file's identity, not on a lock of
// the file's own: a handle kept open on the file for the lock would keep
// a move from replacing it (wine refuses a rename over a file that anything
// has open), and a mutex is let go when its holder is killed.
struct LockedFile {
  FileVersion identity;
  std::string name;    // the mutex's
  UniqueHandle mutex;  // once it could be had
  bool taken = false;

  ~LockedFile() {
    if (taken) ReleaseMutex(mutex.get());
  }
};

void CloseLocked::operator()(LockedFile* file) const { delete file; }

LockedFilePtr open_to_lock(const char* path) {
  const std::wstring wide = widen(path);
  if (wide.empty()) return nullptr;
  FileVersion identity;
  if (!identify(wide, &identity)) return nullptr;
  // Every session's runs meet in the global namespace.
  const std::string name = "Global\\velmora-lock-" + hex16(identity.device) +
                           "-" + hex16(identity.inode);
  auto* file = new (std::nothrow) LockedFile{identity, name, UniqueHandle()};
  return LockedFilePtr(file);
}

LockTry try_lock(LockedFile& file) {
  if (file.taken) return LockTry::kTaken;
  if (!file.mutex.valid()) {
    UniqueHandle mutex = named_mutex(file.name);
    const DWORD error = GetLastError();
    if (!mutex.valid()) {
      // Another program has the name, as an event or a semaphore, or as a
      // mutex that refuses this user: it holds the lock as long as it keeps
      // it, and the run waits for it as for any holder.
      return error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED
                 ? LockTry::kHeldElsewhere
                 : LockTry::kFailed;
    }
    file.mutex = std::move(mutex);
  }
  switch (WaitForSingleObject(file.mutex.get(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder was killed
      file.taken = true;
      return LockTry::kTaken;
    case WAIT_TIMEOUT:
      return LockTry::kHeldElsewhere;
    default:
      return LockTry::kFailed;
  }
}

bool path_names_locked(const char* path, LockedFile& file) {
  FileVersion now;
  return identify(widen(path), &now) && now.device == file.identity.device &&
         now.inode == file.identity.inode;
}

}  // namespace velmora
