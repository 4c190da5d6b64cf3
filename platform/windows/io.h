// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_WINDOWS_IO_H_
#define VELMORA_PLATFORM_WINDOWS_IO_H_

// Handle-level helpers shared by the Windows half of the platform layer.
// Paths cross the layer as UTF-8, as the front end has them.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/common/unique_file.h"
#include "platform/windows/wide_text.h"

namespace velmora {

class FileText;
struct FileVersion;

/// The most that one read or write moves: its count is a DWORD.
inline constexpr std::size_t kMaxPerCall = std::size_t{1} << 30;

/// The count for one call that moves `size` bytes, or the first of them.
inline DWORD count_for(std::size_t size) {
  return static_cast<DWORD>(size < kMaxPerCall ? size : kMaxPerCall);
}

/// Sharing that never disturbs another program using the file: it may go
/// on reading, writing, renaming or deleting it.
inline constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct CloseHandleOf {
  using Value = HANDLE;
  static HANDLE none() { return INVALID_HANDLE_VALUE; }
  static bool close(HANDLE handle) { return CloseHandle(handle) != 0; }
};

/// Owns a handle and closes it at the end of its scope.
using UniqueHandle = UniqueFile<CloseHandleOf>;

/// The mutex named `name` (ASCII, "Global\\..." for every session's runs),
/// made if nothing has it yet, open for waiting on it (SYNCHRONIZE) only;
/// not valid, with the last error set, when it cannot be had: an object of
/// another kind under the name (ERROR_INVALID_HANDLE), or one whose access
/// list refuses it (ERROR_ACCESS_DENIED). Any signed-in user may open the
/// one it makes for waiting, and so hold it.
UniqueHandle named_mutex(const std::string& name);

/// Opens the existing file at `path` for `access`, sharing everything,
/// waiting a while (about two seconds) for a program that holds it open
/// without sharing (a virus scanner's or an indexer's brief exclusive
/// open), and a moment (a fifth of a second) for one that is replacing it,
/// when the name names nothing; INVALID_HANDLE_VALUE, with the last error
/// set, when it cannot.
HANDLE open_shared(const std::wstring& path, DWORD access);

/// GetFileAttributesW, asked again for a moment (as `open_shared` waits)
/// while the name names nothing: another program may be replacing the file.
DWORD attributes_of(const std::wstring& path);

/// What the system tells of an open file.
struct HandleInfo {
  FileVersion* version = nullptr;  // filled when given
  DWORD attributes = 0;
  DWORD links = 0;
  bool disk_file = false;  // not a device, pipe or console
};

/// Fills `*info` for the file open at `handle`. False when it cannot be had.
bool describe(HANDLE handle, HandleInfo* info);

/// Whether `a` and `b` are open on one and the same file.
bool same_file(HANDLE a, HANDLE b);

/// Whether the path `path` names the file open at `handle` now.
bool path_names(const std::wstring& path, HANDLE handle);

/// Reads `handle` from its current offset to its end into `text`, followed
/// by `padding` zero bytes (part of its size); `expected` is the size to
/// make room for first. False, with `text` empty, on a read error or when
/// memory runs out.
bool read_all(HANDLE handle, std::size_t expected, std::size_t padding,
              FileText* text);

/// Writes all `size` bytes of `data` at `offset`. False on the first error;
/// `*written`, when given, gets how many bytes went in before it.
bool write_all_at(HANDLE handle, const char* data, std::size_t size,
                  std::uint64_t offset, std::size_t* written = nullptr);

/// What the name of every new file of a save begins with.
inline constexpr const wchar_t* kSavePrefix = L".velmora-";

/// The hash of a file's name in its directory, as the file system compares
/// names: without regard to case.
std::uint64_t hash_name(std::wstring name);

/// Reads up to `size` bytes at `offset`; the count read, or -1 on error.
std::int64_t read_some_at(HANDLE handle, char* data, std::size_t size,
                          std::uint64_t offset);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_WINDOWS_IO_H_
