// SPDX-License-Identifier: MIT
#include "platform/windows/io.h"

#include <algorithm>

#include "platform/common/bounded_wait.h"
#include "platform/common/file_io.h"
#include "platform/common/save_tag.h"
#include "platform/read_file.h"

namespace velmora {
namespace {

// The system's 100 ns ticks from 1601 as nanoseconds from 1970, as the
// POSIX half counts: that fits in 64 bits from 1677 to 2262, where the ticks
// times 100 would not after 1893. Outside, it wraps (unsigned, so defined);
// a version's times are only compared.
std::int64_t nanoseconds(const LARGE_INTEGER& ticks) {
  // A file time equal to this constant comes out as 0, and one tick later as 100.
  constexpr std::uint64_t kTicksBefore1970 = 116444736000000000ull;
  // An earlier time wraps here and the cast back makes it negative: one tick before 1970 gives
  // -100.
  const std::uint64_t since_1970 =
      static_cast<std::uint64_t>(ticks.QuadPart) - kTicksBefore1970;
  return static_cast<std::int64_t>(since_1970 * 100u);
}

// Splits a 64-bit offset into the two halves the system takes: 0x100000005 becomes OffsetHigh 1
// and Offset 5. The rest stays zero, so there is no event to signal.
OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// A replacement elsewhere may leave the name empty for a moment (wine's
// ReplaceFileW is two moves).
bool names_nothing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

UniqueHandle named_mutex(const std::string& name) {
  const std::wstring wide(name.begin(), name.end());
  // Every signed-in user may wait on it, and nobody may do more (its maker,
  // as its owner, may still change its access list): runs of an elevated
  // installer and of a user meet on one file. Opened for waiting alone: all
  // a run does with it, and all that such a mutex of another user's grants.
  alignas(SID) BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD users_size = sizeof users;
  alignas(ACL) BYTE
      list[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES security{sizeof security, &descriptor, FALSE};
  if (CreateWellKnownSid(WinAuthenticatedUserSid, nullptr, users,
                         &users_size) == 0 ||
      InitializeAcl(reinterpret_cast<ACL*>(list), sizeof list, ACL_REVISION) ==
          0 ||
      AddAccessAllowedAce(reinterpret_cast<ACL*>(list), ACL_REVISION,
                          SYNCHRONIZE, users) == 0 ||
      InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ==
          0 ||
      SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL*>(list),
                                FALSE) == 0) {
    return UniqueHandle();
  }
  const HANDLE mutex = CreateMutexExW(&security, wide.c_str(), 0, SYNCHRONIZE);
  // A failure is a null handle, not the invalid one.
  return UniqueHandle(mutex != nullptr ? mutex : INVALID_HANDLE_VALUE);
}

// The two waits are counted apart, so time spent on a holder does not use up the time allowed for
// a missing name.
HANDLE open_shared(const std::wstring& path, DWORD access) {
  BoundedWait held(kHeldForReadingWait);
  BoundedWait missing(kMissingNameWait);
  for (;;) {
    const HANDLE file =
        CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    // Any other error, such as a denied access, ends the loop at once.
    const bool waited =
        (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            ? held.again()
            : names_nothing(error) && missing.again();
    if (!waited) {
      // The waiting may have changed the last error, so the one from the failed open is put back
      // for the caller.
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
  }
}

DWORD attributes_of(const std::wstring& path) {
  BoundedWait missing(kMissingNameWait);
  for (;;) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
    const DWORD error = GetLastError();
    if (!names_nothing(error) || !missing.again()) {
      SetLastError(error);
      return attributes;
    }
  }
}

std::wstring widen(const char* text) {
  if (text == nullptr || *text == '\0') return {};
  // A length of -1 makes the count include the closing zero: a two-byte UTF-8 letter alone gives
  // 2. Malformed UTF-8 gives 0, so it ends as an empty string, just as empty input does.
  const int count =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (count <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &wide[0],
                          count) != count) {
    return {};
  }
  // Drops the converted zero, which would otherwise count as part of the string.
  wide.resize(static_cast<std::size_t>(count) - 1);
  return wide;
}

// Converts in two passes as `widen` does; an unpaired surrogate yields an empty string.
std::string narrow(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  const int count = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1,
                                        nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::string utf8(static_cast<std::size_t>(count), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, &utf8[0],
                          count, nullptr, nullptr) != count) {
    return {};
  }
  utf8.resize(static_cast<std::size_t>(count) - 1);
  return utf8;
}

bool describe(HANDLE handle, HandleInfo* info) {
  // Set before anything can fail, so that after a false return the caller can still tell a device
  // or pipe from a disk file that could not be queried.
  info->disk_file = GetFileType(handle) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION file{};
  if (!info->disk_file || GetFileInformationByHandle(handle, &file) == 0) {
    return false;
  }
  info->attributes = file.dwFileAttributes;
  info->links = file.nNumberOfLinks;
  if (info->version != nullptr) {
    // A second query, because the first structure has no change time.
    FILE_BASIC_INFO times{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &times,
                                     sizeof times) == 0) {
      return false;
    }
    FileVersion& version = *info->version;
    version.device = file.dwVolumeSerialNumber;
    // Widened before the shift: shifting a 32-bit value by 32 is undefined.
    version.inode =
        (std::uint64_t{file.nFileIndexHigh} << 32) | file.nFileIndexLow;
    version.size =
        (std::uint64_t{file.nFileSizeHigh} << 32) | file.nFileSizeLow;
    version.modified_ns = nanoseconds(times.LastWriteTime);
    version.changed_ns = nanoseconds(times.ChangeTime);
  }
  return true;
}

// A file index is unique only within its volume, so the serial number is compared too. A failed
// query counts as different.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return GetFileInformationByHandle(a, &first) != 0 &&
         GetFileInformationByHandle(b, &second) != 0 &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool path_names(const std::wstring& path, HANDLE handle) {
  // Asking for no access opens even a file that another program holds
  // without sharing.
  const UniqueHandle named(CreateFileW(path.c_str(), 0, kShareAll, nullptr,
                                       OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // A path that cannot be opened counts as not naming the file. The handle stays open through the
  // comparison.
  return named.valid() && same_file(named.get(), handle);
}

bool write_all_at(HANDLE handle, const char* data, std::size_t size,
                  std::uint64_t offset, std::size_t* written) {
  // Each call moves at most `kMaxPerCall` bytes, so a request may be met in part; the count
  // returned tells how far it got.
  const WriteSome write = [handle](const char* from, std::size_t count,
                                   std::uint64_t at) -> std::int64_t {
    OVERLAPPED where = at_offset(at);
    DWORD put = 0;
    if (WriteFile(handle, from, count_for(count), &put, &where) == 0) return -1;
    return put;
  };
  return write_all_at(write, data, size, offset, written);
}

std::int64_t read_some_at(HANDLE handle, char* data, std::size_t size,
                          std::uint64_t offset) {
  OVERLAPPED where = at_offset(offset);
  DWORD got = 0;
  const auto count = count_for(size);
  if (ReadFile(handle, data, count, &got, &where) == 0) {
    // With an explicit offset, a read at or past the end fails with this error instead of reading
    // nothing; it is reported as 0, the end, not as an error.
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

// Takes a copy, so the upper-casing leaves the caller's string alone. "a.txt" and "A.TXT" get the
// same hash, so a repair finds a save's file whichever case the path was given in.
std::uint64_t hash_name(std::wstring name) {
  if (!name.empty()) {
    CharUpperBuffW(&name[0], static_cast<DWORD>(name.size()));
  }
  return hash_bytes(name.data(), name.size() * sizeof(wchar_t));
}

}  // namespace velmora
