// SPDX-License-Identifier: MIT
#include <windows.h>

#include <aclapi.h>  // after windows.h, which it needs

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/common/bounded_wait.h"
#include "platform/common/replace_steps.h"
#include "platform/common/temporary_file.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"
#include "platform/windows/io.h"

namespace velmora {
namespace {

// Another program may hold the file for a moment (an indexer, a virus
// scanner): `kHeldForWritingWait` before the run stops waiting.
bool held_by_another_program(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// A temporary file's calls in `directory`: a name beside its other files
// that nothing else has, held by an empty file made for it, open for
// `access`. After a replacement the backup's name holds the replaced file.
class TemporaryCalls {
 public:
  using Name = std::wstring;
  using File = UniqueHandle;

  TemporaryCalls(const std::wstring& directory, DWORD access)
      : directory_(directory), access_(access) {}

  std::wstring new_name() const {
    static unsigned counter = 0;
    return directory_ + L"\\.velmora-" +
           std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64()) + L"-" +
           std::to_wstring(++counter);
  }
  UniqueHandle create(const std::wstring& name) {
    UniqueHandle made(CreateFileW(name.c_str(), access_, FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!made.valid()) error_ = GetLastError();
    return made;
  }
  bool name_taken() const { return error_ == ERROR_FILE_EXISTS; }
  DWORD error() const { return error_; }
  // A removal that another program is in the way of (a scanner looking at
  // the new file) is tried again.
  static bool remove(const std::wstring& name) {
    return DeleteFileW(name.c_str()) != 0;
  }
  static bool may_try_again() {
    return held_by_another_program(GetLastError());
  }
  static WaitBound removal_wait() { return kHeldForWritingWait; }

 private:
  std::wstring directory_;
  DWORD access_;
  DWORD error_ = ERROR_SUCCESS;
};

using Temporary = TemporaryFile<TemporaryCalls>;

// The path of the file open at `handle`, links resolved, in the form that
// takes any length ("\\?\C:\..." or "\\?\UNC\...").
// Where the system cannot tell (wine, past 260 characters), the path that
// was given, made whole and in that form, when it names the very file and
// is no link.
std::wstring final_path(HANDLE handle, const std::wstring& given) {
  // Room for the longest path there is, so that one call does.
  constexpr DWORD kLongestPath = 32768;
  std::wstring path(kLongestPath, L'\0');
  DWORD length = GetFinalPathNameByHandleW(
      handle, &path[0], kLongestPath, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length != 0 && length < kLongestPath) {
    path.resize(length);
    return path;
  }
  length = GetFullPathNameW(given.c_str(), kLongestPath, &path[0], nullptr);
  if (length == 0 || length >= kLongestPath) return {};
  path.resize(length);
  // In the form that takes any length: \\?\C:\... or \\?\UNC\server\...
  if (path.rfind(L"\\\\?\\", 0) != 0) {
    path = path.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + path.substr(2)
                                       : L"\\\\?\\" + path;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      !path_names(path, handle)) {
    return {};
  }
  return path;
}

// Gives the new file at `made` what makes the file at `original` what it is
// beside its bytes, before it takes the original's place: its attributes
// (hidden, system, archive, not indexed), its creation time and its own
// access list (not the one the directory would give a new file). ReplaceFileW
// is documented to carry these over itself; a move carries none, and a
// system whose ReplaceFileW is a move (wine) would lose them.
bool carry_over(HANDLE original, HANDLE made) {
  FILE_BASIC_INFO theirs{};
  if (GetFileInformationByHandleEx(original, FileBasicInfo, &theirs,
                                   sizeof theirs) == 0) {
    return false;
  }
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO ours{};  // times of 0 are left as they are
  ours.CreationTime = theirs.CreationTime;
  ours.FileAttributes = (theirs.FileAttributes & kKept) != 0
                            ? theirs.FileAttributes & kKept
                            : FILE_ATTRIBUTE_NORMAL;
  if (SetFileInformationByHandle(made, FileBasicInfo, &ours, sizeof ours) ==
      0) {
    return false;
  }
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(original, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, &list, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool described =
      GetSecurityDescriptorControl(descriptor, &control, &revision) != 0;
  // Inherited or not from the directory, as the original's list is.
  const SECURITY_INFORMATION which =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const bool set =
      described && SetSecurityInfo(made, SE_FILE_OBJECT, which, nullptr,
                                   nullptr, list, nullptr) == ERROR_SUCCESS;
  LocalFree(descriptor);
  return set;
}

// Whether the new file at `made` has the owner of the one at `original`.
// A new file is its maker's; giving it another owner takes a privilege
// that is not enabled for a user, so where they differ the file is
// rewritten in place instead, as it is on POSIX.
bool owner_kept(HANDLE original, HANDLE made) {
  PSID theirs = nullptr;
  PSID ours = nullptr;
  PSECURITY_DESCRIPTOR their_descriptor = nullptr;
  PSECURITY_DESCRIPTOR our_descriptor = nullptr;
  const bool same =
      GetSecurityInfo(original, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                      &theirs, nullptr, nullptr, nullptr,
                      &their_descriptor) == ERROR_SUCCESS &&
      GetSecurityInfo(made, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &ours,
                      nullptr, nullptr, nullptr,
                      &our_descriptor) == ERROR_SUCCESS &&
      theirs != nullptr && ours != nullptr && EqualSid(theirs, ours) != 0;
  LocalFree(their_descriptor);
  LocalFree(our_descriptor);
  return same;
}

bool is_version(HANDLE handle, const FileVersion* expected) {
  if (expected == nullptr) return true;
  FileVersion now;
  HandleInfo info;
  info.version = &now;
  return describe(handle, &info) && now == *expected;
}

// Opens the existing file at `path` for `access`, with every kind of
// sharing, trying again for `kHeldForWritingWait` while `in_the_way` takes
// the error for another program's, of a moment.
template <typename InTheWay>
HANDLE open_waiting(const std::wstring& path, DWORD access,
                    InTheWay in_the_way) {
  BoundedWait held(kHeldForWritingWait);
  do {
    const HANDLE file =
        CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
  } while (in_the_way(GetLastError()) && held.again());
  return INVALID_HANDLE_VALUE;
}

// Opens the file that a swap left at `backup`, to tell what it is; waits a
// while for another program in the way, or for the name to be seen.
HANDLE open_replaced(const std::wstring& backup) {
  return open_waiting(backup, 0, [](DWORD error) {
    return held_by_another_program(error) || error == ERROR_FILE_NOT_FOUND;
  });
}

// Puts the new file in place of the old one, open at `loaded`. ReplaceFileW
// keeps the old file's security, attributes and creation time and leaves
// the old file at `backup`, where it can be checked to be the version that
// was loaded and put back if not. Where the file system has no
// ReplaceFileW, a plain move.
ReplaceResult replace_or_move(Temporary& made, Temporary& backup,
                              const std::wstring& real, HANDLE loaded,
                              const FileVersion* expected) {
  BoundedWait held(kHeldForWritingWait);
  do {
    if (!path_names(real, loaded) || !is_version(loaded, expected)) {
      return failed(ReplaceFailure::kChanged);
    }
    if (ReplaceFileW(real.c_str(), made.name().c_str(), backup.name().c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0) {
      made.commit();
      const UniqueHandle replaced(open_replaced(backup.name()));
      if (!replaced.valid()) {
        // What was replaced cannot be told: it stays beside the new file
        // rather than going unseen.
        backup.leave_beside();
        return {};
      }
      if (!same_file(replaced.get(), loaded)) {
        // Another writer's file went in at the last moment: back it goes,
        // or else it stays beside ours, not lost.
        MoveFileExW(backup.name().c_str(), real.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        backup.leave_beside();
        return failed(ReplaceFailure::kChanged);
      }
      return {};  // the backup, the old file, goes with `backup`
    }
    const DWORD error = GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      // Both files kept their names.
      return failed(ReplaceFailure::kRename);
    }
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
      // The old file is at the backup name and goes back; if it cannot, it
      // stays there, not lost.
      MoveFileExW(backup.name().c_str(), real.c_str(), MOVEFILE_WRITE_THROUGH);
      backup.leave_beside();
      return failed(ReplaceFailure::kRename);
    }
    if (held_by_another_program(error)) continue;
    if (MoveFileExW(made.name().c_str(), real.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
      made.commit();
      return {};
    }
    if (!held_by_another_program(GetLastError())) {
      return failed(ReplaceFailure::kRename);
    }
  } while (held.again());
  return rewrite_instead(InPlaceReason::kHeldOpen);
}

// The steps of a replace by a new file made beside the file open at `file`,
// whose path is `path`, in its directory.
class NewFileSteps {
 public:
  using Temporary = TemporaryFile<TemporaryCalls>;

  NewFileSteps(HANDLE file, const std::wstring& path)
      : file_(file), path_(path) {}

  ReplaceResult where_to_make() {
    real_ = final_path(file_, path_);
    const std::size_t separator = real_.rfind(L'\\');
    if (real_.empty() || separator == std::wstring::npos) {
      return failed(ReplaceFailure::kLookup);
    }
    directory_ = real_.substr(0, separator);
    return {};
  }

  Temporary make() const {
    return Temporary(TemporaryCalls(directory_, GENERIC_WRITE | WRITE_DAC));
  }

  static ReplaceResult not_made(const Temporary& made) {
    return made.calls().error() == ERROR_ACCESS_DENIED
               ? rewrite_instead(InPlaceReason::kDirectoryNotWritable)
               : failed(ReplaceFailure::kTemporaryFile);
  }

  static ReplaceResult before_bytes(Temporary& /*made*/) { return {}; }

  static bool write(Temporary& made, const char* data, std::size_t size) {
    return write_all_at(made.file().get(), data, size, 0);
  }

  ReplaceResult after_bytes(Temporary& made) const {
    if (!owner_kept(file_, made.file().get())) {
      return rewrite_instead(InPlaceReason::kOwnerNotKept);
    }
    if (!carry_over(file_, made.file().get())) {
      return rewrite_instead(InPlaceReason::kAttributesNotKept);
    }
    return {};
  }

  static bool sync(Temporary& made) {
    return FlushFileBuffers(made.file().get()) != 0;
  }

  // A name for the old file first, where the replacement leaves it.
  ReplaceResult swap_in(Temporary& made, const FileVersion* expected) const {
    Temporary backup(TemporaryCalls(directory_, GENERIC_READ));
    if (!backup.created()) return failed(ReplaceFailure::kTemporaryFile);
    backup.file().reset();
    return replace_or_move(made, backup, real_, file_, expected);
  }

  // No directory is synced on Windows; a move asks to write through.
  static void make_durable() {}

 private:
  HANDLE file_;
  const std::wstring& path_;
  std::wstring real_;
  std::wstring directory_;
};

// The file to replace, through its handle.
class WindowsOpenFile : public OpenFile {
 public:
  WindowsOpenFile(HANDLE file, const std::wstring& path)
      : file_(file), path_(path) {}

  ReplaceResult replace_with_new_file(const char* data, std::size_t size,
                                      const FileVersion* expected) override {
    NewFileSteps steps(file_, path_);
    return swap_in_new_file(steps, data, size, expected);
  }

  std::int64_t read_at(char* data, std::size_t size,
                       std::uint64_t offset) override {
    return read_some_at(file_, data, size, offset);
  }

  bool read_whole(FileText* bytes) override {
    FileVersion now;
    HandleInfo info;
    info.version = &now;
    if (!describe(file_, &info) || now.size > SIZE_MAX / 2) return false;
    const auto size = static_cast<std::size_t>(now.size);
    LARGE_INTEGER start{};
    return SetFilePointerEx(file_, start, nullptr, FILE_BEGIN) != 0 &&
           read_all(file_, size, 0, bytes) && bytes->size() == size;
  }

  // There is no gathered write on a buffered handle: the new bytes and the
  // blanks go into one buffer for the one write.
  bool write_padded(const char* data, std::size_t size, std::size_t blanks,
                    std::size_t* written) override {
    if (blanks == 0) return write_all_at(file_, data, size, 0, written);
    std::string padded(size + blanks, ' ');
    std::memcpy(&padded[0], data, size);
    return write_all_at(file_, padded.data(), padded.size(), 0, written);
  }

  bool sync() override { return FlushFileBuffers(file_) != 0; }

  bool truncate(std::size_t size) override {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) != 0 &&
           SetEndOfFile(file_) != 0;
  }

  bool still_at_path() override { return path_names(path_, file_); }

 private:
  HANDLE file_;
  const std::wstring& path_;
};

// Opens the file for writing, with every kind of sharing, waiting a little
// for a program that holds it without sharing writing. A refusal of a file
// that is not read-only is waited out too: Windows gives it while another
// program's delete or rename of the file is pending.
HANDLE open_for_writing(const std::wstring& path, DWORD attributes) {
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return open_waiting(path, GENERIC_READ | GENERIC_WRITE,
                      [read_only](DWORD error) {
                        return error == ERROR_SHARING_VIOLATION ||
                               error == ERROR_LOCK_VIOLATION ||
                               (error == ERROR_ACCESS_DENIED && !read_only);
                      });
}

// Whether the file open at `handle` is a regular file that takes writes and,
// with `expected`, that version; `*version` gets the one it is.
ReplaceResult check_opened(HANDLE handle, const FileVersion* expected,
                           FileVersion* version, DWORD* links = nullptr) {
  HandleInfo info;
  info.version = version;
  if (!describe(handle, &info) ||
      (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return failed(ReplaceFailure::kNotRegularFile);
  }
  // The attribute itself, of the file a link leads to: an administrator's
  // open succeeds on a read-only file, and its owner's intent is plain.
  if ((info.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return failed(ReplaceFailure::kNotWritable);
  }
  if (expected != nullptr && *version != *expected) {
    return failed(ReplaceFailure::kChanged);
  }
  if (links != nullptr) *links = info.links;
  return {};
}

}  // namespace

ReplaceResult replace_existing(const char* path, const char* data,
                               std::size_t size, const FileVersion* expected) {
  const std::wstring wide = widen(path);
  if (wide.empty()) return failed(ReplaceFailure::kNotWritable);
  const DWORD attributes = attributes_of(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return failed(ReplaceFailure::kNotWritable);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return failed(ReplaceFailure::kNotRegularFile);
  }
  {
    // Compared through a handle that only reads: a run that changes nothing
    // never opens the file for writing, and a reader that shares only
    // reading is no obstacle to it.
    const UniqueHandle reading(open_shared(wide, GENERIC_READ));
    if (!reading.valid()) return failed(ReplaceFailure::kNotWritable);
    FileVersion now;
    const ReplaceResult usable = check_opened(reading.get(), expected, &now);
    if (!usable.ok()) return usable;
    WindowsOpenFile compared(reading.get(), wide);
    if (file_holds(compared, now.size, data, size)) {
      return {ReplaceFailure::kNone, InPlaceReason::kNone, true};
    }
  }
  const UniqueHandle file(open_for_writing(wide, attributes));
  if (!file.valid()) return failed(ReplaceFailure::kNotWritable);
  FileVersion original;
  DWORD links = 0;
  const ReplaceResult usable =
      check_opened(file.get(), expected, &original, &links);
  if (!usable.ok()) return usable;
  WindowsOpenFile open_file(file.get(), wide);
  return replace_open_file(open_file, original.size, links, data, size,
                           expected);
}

}  // namespace velmora
