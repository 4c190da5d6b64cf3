// SPDX-License-Identifier: MIT
#include <string>

#include "platform/file_lock.h"
#include "platform/windows/io.h"

namespace velmora {
namespace {

// Windows locks keep other programs from reading and writing the bytes
// they cover. One byte far past any end of file is locked instead: runs of
// this utility queue on it, and nobody's reading or writing is hindered.
constexpr DWORD kLockedByteHigh = 0x7FFFFFFF;
constexpr DWORD kLockedByteLow = 0xFFFFFFF0;

OVERLAPPED locked_byte() {
  OVERLAPPED where{};
  where.Offset = kLockedByteLow;
  where.OffsetHigh = kLockedByteHigh;
  return where;
}

// Waits a bounded time: another program that kept the lock for as long
// as it runs must not hold a run up for ever.
LockOutcome take(HANDLE file) {
  constexpr int kWaitMs = 10000;
  constexpr int kStepMs = 5;
  for (int waited = 0; waited <= kWaitMs; waited += kStepMs) {
    OVERLAPPED where = locked_byte();
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   1, 0, &where) != 0) {
      return LockOutcome::kHeld;
    }
    if (GetLastError() == ERROR_NOT_SUPPORTED ||
        GetLastError() == ERROR_INVALID_FUNCTION) {
      return LockOutcome::kHeld;  // no such locks here, for anybody
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION &&
        GetLastError() != ERROR_IO_PENDING) {
      return LockOutcome::kBusy;
    }
    Sleep(kStepMs);
  }
  return LockOutcome::kBusy;
}

}  // namespace

LockOutcome FileLock::acquire(const char* path) {
  release();
  const std::wstring wide = widen(path);
  if (wide.empty()) return LockOutcome::kNoFile;
  // A run that replaced the file meanwhile leaves the lock on a file that
  // is no longer there: take it again on the one that is.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    UniqueHandle file(open_shared(wide, GENERIC_READ));
    if (!file.valid()) return LockOutcome::kNoFile;
    HandleInfo info;
    if (!describe(file.get(), &info) ||
        (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return LockOutcome::kNoFile;
    }
    const LockOutcome taken = take(file.get());
    if (taken != LockOutcome::kHeld) return taken;
    if (path_names(wide, file.get())) {
      held_ = reinterpret_cast<std::intptr_t>(file.release());
      return LockOutcome::kHeld;
    }
  }
  return LockOutcome::kBusy;
}

void FileLock::release() {
  // Closing the handle releases the lock.
  // Kept as an integer, the form the header shares with descriptors.
  if (held_ != -1) {
    CloseHandle(
        reinterpret_cast<HANDLE>(held_));  // NOLINT(performance-no-int-to-ptr)
  }
  held_ = -1;
}

}  // namespace velmora
