// SPDX-License-Identifier: MIT
#include <new>
#include <string>

#include "platform/common/lock_steps.h"
#include "platform/windows/io.h"

namespace velmora {
namespace {

// Windows locks keep other programs from reading and writing the bytes
// they cover. One byte far past any end of file is locked instead: runs of
// this utility queue on it, and nobody's reading or writing is hindered.
constexpr DWORD kLockedByteHigh = 0x7FFFFFFF;
constexpr DWORD kLockedByteLow = 0xFFFFFFF0;

}  // namespace

struct LockedFile {
  UniqueHandle handle;
};

void CloseLocked::operator()(LockedFile* file) const { delete file; }

LockedFilePtr open_to_lock(const char* path) {
  const std::wstring wide = widen(path);
  if (wide.empty()) return nullptr;
  UniqueHandle file(open_shared(wide, GENERIC_READ));
  HandleInfo info;
  if (!file.valid() || !describe(file.get(), &info) ||
      (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return nullptr;
  }
  return LockedFilePtr(new (std::nothrow) LockedFile{std::move(file)});
}

LockTry try_lock(LockedFile& file) {
  OVERLAPPED where{};
  where.Offset = kLockedByteLow;
  where.OffsetHigh = kLockedByteHigh;
  if (LockFileEx(file.handle.get(),
                 LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &where) != 0) {
    return LockTry::kTaken;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
    return LockTry::kNoLocks;
  }
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
             ? LockTry::kHeldElsewhere
             : LockTry::kFailed;
}

bool path_names_locked(const char* path, LockedFile& file) {
  return path_names(widen(path), file.handle.get());
}

}  // namespace velmora
