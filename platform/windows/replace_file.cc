// SPDX-License-Identifier: MIT
#include <windows.h>

#include <aclapi.h>  // after windows.h, which it needs

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/bounded_wait.h"
#include "platform/common/file_text.h"
#include "platform/common/journal.h"
#include "platform/common/replace_steps.h"
#include "platform/common/save_tag.h"
#include "platform/common/temporary_file.h"
#include "platform/file_lock.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"
#include "platform/save_plan.h"
#include "platform/windows/io.h"
#include "platform/windows/save_facts.h"

namespace velmora {
namespace {

// Another program may hold the file for a moment (an indexer, a virus
// scanner): `kHeldForWritingWait` before the run stops waiting.
bool held_by_another_program(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

// A temporary file's calls in `directory`: a name beside its other files
// that nothing else has, held by an empty file made for it, open for
// `access`. The name begins with ".velmora-" and the `tag` of the save,
// and ends with the run's process ID, a tick count and a count of its own
// (`SaveName` reads it back).
class TemporaryCalls {
 public:
  using Name = std::wstring;
  using File = UniqueHandle;

  TemporaryCalls(const std::wstring& directory, const std::string& tag,
                 DWORD access)
      : directory_(directory), tag_(tag.begin(), tag.end()), access_(access) {}

  std::wstring new_name() const {
    static unsigned counter = 0;
    return directory_ + L"\\" + kSavePrefix + tag_ + L"-" +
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
  std::wstring tag_;
  DWORD access_;
  DWORD error_ = ERROR_SUCCESS;
};

using Temporary = TemporaryFile<TemporaryCalls>;

// The path of the file or folder open at `handle` as the system has it,
// every link and reparse point on the way resolved; empty when it cannot
// tell.
std::wstring system_path(HANDLE handle) {
  constexpr DWORD kLongestPath = 32768;
  // Room for the longest path there is, so that one call does.
  std::wstring path(kLongestPath, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(
      handle, &path[0], kLongestPath, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= kLongestPath) return {};
  path.resize(length);
  return path;
}

// The path of the file open at `handle`, links resolved, in the form that
// takes any length ("\\?\C:\..." or "\\?\UNC\...").
// Where the system cannot tell (wine, past 260 characters), the path that
// was given, made whole and in that form, when it names the very file and
// is no link.
std::wstring final_path(HANDLE handle, const std::wstring& given) {
  std::wstring system = system_path(handle);
  if (!system.empty()) return system;
  constexpr DWORD kLongestPath = 32768;
  std::wstring path(kLongestPath, L'\0');
  const DWORD length =
      GetFullPathNameW(given.c_str(), kLongestPath, &path[0], nullptr);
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
// access list (not the one the directory would give a new file), none of
// which a rename carries over.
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

// FileRenameInfoEx and its flags, which the headers give only to programs
// for Windows 10.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// FILE_RENAME_INFO with its flags, as FileRenameInfoEx takes it.
struct RenameInfoEx {
  DWORD flags;
  HANDLE root;
  DWORD name_length;  // in bytes
  WCHAR name[1];
};

// Renames the file at `from` over the one at `to` with POSIX semantics:
// programs that hold the old file open, sharing deletion, keep it, and the
// name never names nothing. Windows 10 1607 and later on NTFS; refused
// elsewhere (wine 8 gives ERROR_INVALID_PARAMETER), and then a move is tried.
bool rename_over(const std::wstring& from, const std::wstring& to) {
  const UniqueHandle made(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                      kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!made.valid()) return false;
  const std::size_t bytes =
      offsetof(RenameInfoEx, name) + (to.size() + 1) * sizeof(WCHAR);
  std::vector<std::uint64_t> buffer((bytes + 7) / 8);
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->root = nullptr;
  info->name_length = static_cast<DWORD>(to.size() * sizeof(WCHAR));
  std::memcpy(info->name, to.c_str(), (to.size() + 1) * sizeof(WCHAR));
  return SetFileInformationByHandle(made.get(), kFileRenameInfoEx, info,
                                    static_cast<DWORD>(bytes)) != 0;
}

// Puts the new file at `made` in place of the old one, open at `loaded` and
// at `real`, in one rename: the name holds the old file or the new one at
// every moment. Just before it, the old file must still be at `real` and be
// the version that was loaded (`*version`: its file ID, size and times),
// seen through a handle that shares deletion.
//   1. A rename with POSIX semantics (Windows 10 1607 and later, NTFS): a
//      program reading the old file through a handle that shares deletion
//      goes on reading it.
//   2. Elsewhere a move over it, which is refused while anything holds the
//      old file open (this run's own handles too, which it closes first),
//      and tried again.
// ReplaceFileW is not used: it leaves the name naming nothing between its
// two moves (wine), or when it fails midway (ERROR_UNABLE_TO_MOVE_REPLACEMENT
// without a backup name, as documented). A program in the way is waited for
// about half a second.
ReplaceResult replace_or_move(Temporary& made, const std::wstring& real,
                              UniqueHandle& loaded,
                              const FileVersion& version) {
  if (!path_names(real, loaded.get()) || !is_version(loaded.get(), &version)) {
    return failed(ReplaceFailure::kChanged);
  }
  if (rename_over(made.name(), real)) {
    made.commit();
    return {};
  }
  // From here on this run holds the old file open nowhere.
  loaded.reset();
  BoundedWait held(kMoveRefusedWait);
  do {
    {
      const UniqueHandle now(CreateFileW(real.c_str(), FILE_READ_ATTRIBUTES,
                                         kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!now.valid() || !is_version(now.get(), &version)) {
        return failed(ReplaceFailure::kChanged);
      }
    }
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

  NewFileSteps(UniqueHandle& file, const std::wstring& path,
               const FileVersion& version, const char* data, std::size_t size)
      : file_(file),
        path_(path),
        version_(version),
        contents_hash_(hash_contents(data, size)),
        size_(size) {}

  // The save's choice, over what can be read of the open file; the steps
  // that follow fall back to a rewrite in place as they always have.
  ReplaceResult where_to_make() {
    const SaveChoice choice = choose_save(read_save_facts(file_.get()));
    if (choice.way == SaveWay::kInPlace) return rewrite_instead(choice.reason);
    real_ = final_path(file_.get(), path_);
    const std::size_t separator = real_.rfind(L'\\');
    if (real_.empty() || separator == std::wstring::npos) {
      return failed(ReplaceFailure::kLookup);
    }
    directory_ = real_.substr(0, separator);
    // The count too: a later run checks a file's size before it reads any.
    tag_ = save_tag(hash_name(real_.substr(separator + 1)), contents_hash_) +
           "-" + std::to_string(size_);
    return {};
  }

  Temporary make() const {
    return Temporary(
        TemporaryCalls(directory_, tag_, GENERIC_WRITE | WRITE_DAC));
  }

  static ReplaceResult not_made(const Temporary& made) {
    return made.calls().error() == ERROR_ACCESS_DENIED
               ? rewrite_instead(InPlaceReason::kDirectoryNotWritable)
               : failed(ReplaceFailure::kTemporaryFile);
  }

  static ReplaceResult carry_over_to_empty(Temporary& /*made*/) { return {}; }

  static bool write(Temporary& made, const char* data, std::size_t size) {
    return write_all_at(made.file().get(), data, size, 0);
  }

  ReplaceResult carry_over_to_written(Temporary& made) const {
    if (!owner_kept(file_.get(), made.file().get())) {
      return rewrite_instead(InPlaceReason::kOwnerNotKept);
    }
    if (!carry_over(file_.get(), made.file().get())) {
      return rewrite_instead(InPlaceReason::kAttributesNotKept);
    }
    return {};
  }

  static bool sync(Temporary& made) {
    return FlushFileBuffers(made.file().get()) != 0;
  }

  ReplaceResult swap_in(Temporary& made,
                        const FileVersion* /*expected*/) const {
    return replace_or_move(made, real_, file_, version_);
  }

  // No directory is synced on Windows; a move asks to write through.
  static void make_durable() {}

 private:
  UniqueHandle& file_;
  const std::wstring& path_;
  const FileVersion& version_;
  std::uint64_t contents_hash_;
  std::size_t size_;
  std::wstring real_;
  std::wstring directory_;
  std::string tag_;
};

// The file to replace, through its handle.
class WindowsOpenFile : public OpenFile {
 public:
  WindowsOpenFile(UniqueHandle& file, const std::wstring& path,
                  const FileVersion& version, DWORD attributes)
      : file_(file), path_(path), version_(version), attributes_(attributes) {}

  ReplaceResult replace_with_new_file(const char* data, std::size_t size,
                                      const FileVersion* expected) override {
    NewFileSteps steps(file_, path_, version_, data, size);
    return swap_in_new_file(steps, data, size, expected);
  }

  // A move closes the handle first; the rewrite that follows a refused one
  // opens the file again, and it must still be the version compared.
  ReplaceResult open_for_writing() override;

  std::int64_t read_at(char* data, std::size_t size,
                       std::uint64_t offset) override {
    return read_some_at(file_.get(), data, size, offset);
  }

  bool read_whole(FileText* bytes) override {
    FileVersion now;
    HandleInfo info;
    info.version = &now;
    if (!describe(file_.get(), &info) || now.size > SIZE_MAX / 2) return false;
    const auto size = static_cast<std::size_t>(now.size);
    LARGE_INTEGER start{};
    return SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN) != 0 &&
           read_all(file_.get(), size, 0, bytes) && bytes->size() == size;
  }

  // There is no gathered write on a buffered handle: the new bytes and the
  // blanks go into one buffer for the one write.
  bool write_padded(const char* data, std::size_t size, std::size_t blanks,
                    std::size_t* written) override {
    if (blanks == 0) return write_all_at(file_.get(), data, size, 0, written);
    std::string padded(size + blanks, ' ');
    std::memcpy(&padded[0], data, size);
    return write_all_at(file_.get(), padded.data(), padded.size(), 0, written);
  }

  bool write_at(const char* data, std::size_t size,
                std::uint64_t offset) override {
    return write_all_at(file_.get(), data, size, offset);
  }

  bool sync() override { return FlushFileBuffers(file_.get()) != 0; }

  bool truncate(std::size_t size) override {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file_.get(), end, nullptr, FILE_BEGIN) != 0 &&
           SetEndOfFile(file_.get()) != 0;
  }

  bool still_at_path() override { return path_names(path_, file_.get()); }

  // The cluster, what the volume allocates a file in.
  std::uint64_t block_size() override {
    std::wstring root(path_.size() + 2, L'\0');
    DWORD sectors = 0;
    DWORD bytes = 0;
    DWORD free_clusters = 0;
    DWORD clusters = 0;
    if (GetVolumePathNameW(path_.c_str(), &root[0],
                           static_cast<DWORD>(root.size())) != 0 &&
        GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &free_clusters,
                          &clusters) != 0 &&
        sectors > 0 && bytes > 0) {
      return static_cast<std::uint64_t>(sectors) * bytes;
    }
    return 65536;  // the largest cluster of NTFS's usual sizes
  }

  bool version(FileVersion* now) override {
    HandleInfo info;
    info.version = now;
    return describe(file_.get(), &info);
  }

 private:
  UniqueHandle& file_;
  const std::wstring& path_;
  const FileVersion& version_;
  DWORD attributes_;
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

ReplaceResult WindowsOpenFile::open_for_writing() {
  if (file_.valid()) return {};
  file_.reset(velmora::open_for_writing(path_, attributes_));
  if (!file_.valid()) return failed(ReplaceFailure::kNotWritable);
  FileVersion now;
  return check_opened(file_.get(), &version_, &now);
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
    UniqueHandle reading(open_shared(wide, GENERIC_READ));
    if (!reading.valid()) return failed(ReplaceFailure::kNotWritable);
    FileVersion now;
    const ReplaceResult usable = check_opened(reading.get(), expected, &now);
    if (!usable.ok()) return usable;
    WindowsOpenFile compared(reading, wide, now, attributes);
    if (file_holds(compared, now.size, data, size)) {
      return {ReplaceFailure::kNone, InPlaceReason::kNone, true};
    }
  }
  UniqueHandle file(open_for_writing(wide, attributes));
  if (!file.valid()) return failed(ReplaceFailure::kNotWritable);
  FileVersion original;
  DWORD links = 0;
  const ReplaceResult usable =
      check_opened(file.get(), expected, &original, &links);
  if (!usable.ok()) return usable;
  WindowsOpenFile open_file(file, wide, original, attributes);
  return replace_open_file(open_file, original.size, links, data, size,
                           expected);
}

namespace {

// A security identifier, copied out of the buffer the system gave it in.
using Sid = std::vector<unsigned char>;

bool copy_sid(PSID sid, Sid* copy) {
  if (sid == nullptr || IsValidSid(sid) == 0) return false;
  copy->resize(GetLengthSid(sid));
  return CopySid(static_cast<DWORD>(copy->size()), copy->data(), sid) != 0;
}

// Two identifiers are the same when their bytes are.
bool same_sid(const Sid& a, const Sid& b) { return !a.empty() && a == b; }

// The user this run runs as.
bool this_user(Sid* user) {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
    return false;
  }
  const UniqueHandle token_handle(token);
  std::vector<std::uint64_t> buffer(64);
  DWORD needed = 0;
  return GetTokenInformation(token, TokenUser, buffer.data(),
                             static_cast<DWORD>(buffer.size() * 8),
                             &needed) != 0 &&
         copy_sid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, user);
}

// The owner of the file open at `file` (open with READ_CONTROL).
bool owner_of(HANDLE file, Sid* owner) {
  PSID sid = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid,
                      nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool copied = copy_sid(sid, owner);
  LocalFree(descriptor);
  return copied;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Takes the digits of a decimal number of at most 19 digits, as
// std::to_wstring writes it, from `text` at `*at` up to `end`.
bool take_number(const std::wstring& text, std::size_t* at, std::size_t end,
                 std::uint64_t* value) {
  const std::size_t first = *at;
  std::uint64_t number = 0;
  while (*at < end && text[*at] >= L'0' && text[*at] <= L'9') {
    number = number * 10 + static_cast<std::uint64_t>(text[*at] - L'0');
    ++*at;
  }
  const std::size_t digits = *at - first;
  if (digits == 0 || digits > 19 || (digits > 1 && text[first] == L'0')) {
    return false;
  }
  *value = number;
  return true;
}

// What the name of a save's new file records, read back from the name
// alone: `.velmora-NAME-CONTENTS-SIZE-PROCESS-TICKS-COUNT`, the hashes in
// sixteen lowercase digits, the rest decimal, each as a save writes it.
struct SaveName {
  std::wstring contents_hash;
  std::uint64_t size = 0;
};

// Whether `name` is that of a save's new file for the file whose name
// hashes to `name_hash`; `*read` gets what it records.
bool read_save_name(const std::wstring& name, const std::wstring& name_hash,
                    SaveName* read) {
  const std::wstring prefix = std::wstring(kSavePrefix) + name_hash + L"-";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  std::size_t at = prefix.size();
  if (name.size() < at + 17 || name[at + 16] != L'-') return false;
  for (std::size_t i = at; i < at + 16; ++i) {
    const wchar_t c = name[i];
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  read->contents_hash = name.substr(at, 16);
  at += 17;
  // The size, then the process, the ticks and the count.
  std::uint64_t ignored = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= name.size() || name[at] != L'-') return false;
      ++at;
    }
    if (!take_number(name, &at, name.size(),
                     part == 0 ? &read->size : &ignored)) {
      return false;
    }
  }
  return at == name.size();
}

// Who may have made a file beside the configuration that a run takes for
// a save's own: the run's user and, where the file is there, its owner.
struct Makers {
  Sid user;
  Sid file_owner;
};

// Opens `name` in `folder` (a path as the system has it) for `access` when
// it is provably a save's own file as `recorded` says: a regular file
// itself, no link or reparse point, with one link, the size recorded
// (`whole`) or less (a save cut short), and owned by one of `makers`.
// Nobody may write it while the handle is open. Nothing of it is read.
UniqueHandle open_save_file(const std::wstring& folder,
                            const std::wstring& name, const SaveName& recorded,
                            bool whole, const Makers& makers, DWORD access) {
  const std::wstring path = folder + L"\\" + name;
  UniqueHandle file(
      CreateFileW(path.c_str(), access | READ_CONTROL | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return file;
  HandleInfo info;
  FileVersion version;
  info.version = &version;
  Sid owner;
  const bool own =
      describe(file.get(), &info) &&
      (info.attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      info.links == 1 &&
      (whole ? version.size == recorded.size : version.size <= recorded.size) &&
      // Where the system follows a link that it does not tell of (wine and
      // its host's symbolic links), the handle is on the file it leads to.
      same_path(system_path(file.get()), path) &&
      owner_of(file.get(), &owner) &&
      (same_sid(owner, makers.user) || same_sid(owner, makers.file_owner));
  if (!own) file.reset();
  return file;
}

// A search of a directory's names, ended at the end of its scope.
struct FindCloseOf {
  using Value = HANDLE;
  static HANDLE none() { return INVALID_HANDLE_VALUE; }
  static bool close(HANDLE search) { return FindClose(search) != 0; }
};

// Calls `each` with every name in `folder` that names a save's new file
// for the file whose name hashes to `name_hash`, and what it records.
template <typename Each>
void each_save_name(const std::wstring& folder, const std::wstring& name_hash,
                    Each each) {
  WIN32_FIND_DATAW found{};
  const UniqueFile<FindCloseOf> search(FindFirstFileW(
      (folder + L"\\" + kSavePrefix + name_hash + L"-*").c_str(), &found));
  if (!search.valid()) return;
  do {
    SaveName recorded;
    if (read_save_name(found.cFileName, name_hash, &recorded)) {
      each(std::wstring(found.cFileName), recorded);
    }
  } while (FindNextFileW(search.get(), &found) != 0);
}

std::wstring wide_hash(const std::wstring& name) {
  const std::string hash = hex16(hash_name(name));
  return std::wstring(hash.begin(), hash.end());
}

bool names_nothing(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
         GetLastError() == ERROR_FILE_NOT_FOUND;
}

// A mutex taken by a wait, let go at the end of its scope.
struct HeldMutex {
  explicit HeldMutex(HANDLE taken) : mutex(taken) {}
  HeldMutex(const HeldMutex&) = delete;
  HeldMutex& operator=(const HeldMutex&) = delete;
  ~HeldMutex() { ReleaseMutex(mutex); }

  HANDLE mutex;
};

// Renames the file open at `file` (with DELETE) to `path`, never over
// another: the file checked is the one that goes in.
bool rename_to_new_name(HANDLE file, const std::wstring& path) {
  const std::size_t bytes =
      offsetof(FILE_RENAME_INFO, FileName) + (path.size() + 1) * sizeof(WCHAR);
  std::vector<std::uint64_t> buffer((bytes + 7) / 8);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(path.size() * sizeof(WCHAR));
  std::memcpy(info->FileName, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return SetFileInformationByHandle(file, FileRenameInfo, info,
                                    static_cast<DWORD>(bytes)) != 0;
}

// Whether the end of the file at `wide` may be a journal's, read through
// a handle that only reads; `*version` gets its version.
bool may_hold_journal(const std::wstring& wide, FileVersion* version) {
  UniqueHandle reading(open_shared(wide, GENERIC_READ));
  HandleInfo info;
  info.version = version;
  if (!reading.valid() || !describe(reading.get(), &info) ||
      (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || version->size == 0) {
    return false;
  }
  char tail[4096];
  const std::uint64_t from =
      version->size > sizeof tail ? version->size - sizeof tail : 0;
  const auto count = static_cast<std::size_t>(version->size - from);
  return read_some_at(reading.get(), tail, count, from) !=
             static_cast<std::int64_t>(count) ||
         may_end_in_journal(tail, count);
}

// Finishes the rewrite in place that a journal left in the file at `wide`
// tells of; the caller holds the file's lock. The file is opened for
// writing only when its end may be a journal's.
void finish_journal_held(const std::wstring& wide) {
  FileVersion version;
  if (!may_hold_journal(wide, &version)) return;
  const DWORD attributes = attributes_of(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  UniqueHandle file(velmora::open_for_writing(wide, attributes));
  FileVersion now;
  if (!file.valid() || !check_opened(file.get(), &version, &now).ok()) return;
  WindowsOpenFile open_file(file, wide, now, attributes);
  finish_interrupted_rewrite(open_file, now.size);
}

// The same for the repair: only where the file's end may be a journal's is
// the lock waited for, as a save waits; taking it finishes the journal.
void finish_journal(const char* path, const std::wstring& wide) {
  FileVersion version;
  if (!may_hold_journal(wide, &version)) return;
  FileLock lock;
  lock.acquire(path);
}

// Where the name `full` names nothing: the newest complete new file of a
// save for it, owned by the run's user, goes in under the name. Under a
// mutex named after the path: there is no file to lock.
void put_back_new_file(const std::wstring& full, std::size_t separator) {
  const UniqueHandle lock =
      named_mutex("Global\\velmora-repair-" + hex16(hash_name(full)));
  if (!lock.valid()) return;
  const DWORD waited = WaitForSingleObject(
      lock.get(), static_cast<DWORD>(kLockWait.pauses) *
                      static_cast<DWORD>(kLockWait.pause_ms));
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return;
  const HeldMutex held(lock.get());
  if (!names_nothing(full)) return;
  // The folder as the system has it, so that a candidate's own path can
  // be compared with it.
  const UniqueHandle folder_handle(
      CreateFileW(full.substr(0, separator).c_str(), 0, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const std::wstring folder =
      folder_handle.valid() ? system_path(folder_handle.get()) : L"";
  Makers makers;
  if (folder.empty() || !this_user(&makers.user)) return;
  const std::wstring name = full.substr(separator + 1);
  UniqueHandle newest;
  FILETIME newest_time{};
  each_save_name(
      folder, wide_hash(name),
      [&](const std::wstring& candidate, const SaveName& recorded) {
        UniqueHandle file = open_save_file(folder, candidate, recorded, true,
                                           makers, GENERIC_READ | DELETE);
        if (!file.valid() || recorded.size > SIZE_MAX / 2) return;
        FileText bytes;
        FILE_BASIC_INFO basic{};
        if (!read_all(file.get(), static_cast<std::size_t>(recorded.size), 0,
                      &bytes) ||
            bytes.size() != recorded.size ||
            hex16(hash_contents(bytes.data(), bytes.size())) !=
                narrow(recorded.contents_hash.c_str()) ||
            GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic,
                                         sizeof basic) == 0) {
          return;
        }
        FILETIME written{};
        written.dwLowDateTime = basic.LastWriteTime.LowPart;
        written.dwHighDateTime =
            static_cast<DWORD>(basic.LastWriteTime.HighPart);
        if (!newest.valid() || CompareFileTime(&written, &newest_time) > 0) {
          newest = std::move(file);
          newest_time = written;
        }
      });
  // Never over a file that appeared meanwhile.
  if (newest.valid()) rename_to_new_name(newest.get(), folder + L"\\" + name);
}

// Where the file at `path` is, as the system has it, and who owns it.
struct FileSite {
  std::wstring folder;
  std::wstring name_hash;
  Sid owner;
};

bool site_of(const std::wstring& path, FileSite* site) {
  const UniqueHandle file(
      open_shared(path, FILE_READ_ATTRIBUTES | READ_CONTROL));
  if (!file.valid()) return false;
  const std::wstring real = final_path(file.get(), path);
  const std::size_t separator = real.rfind(L'\\');
  if (real.empty() || separator == std::wstring::npos) return false;
  site->folder = real.substr(0, separator);
  site->name_hash = wide_hash(real.substr(separator + 1));
  return owner_of(file.get(), &site->owner);
}

// Removes the new files that saves of the file at `path` killed before
// their swap left beside it: a run that holds the file's lock is saving,
// so they go only under it, waited for as a save waits.
void remove_left_behind(const char* path, const std::wstring& wide) {
  FileSite site;
  if (!site_of(wide, &site)) return;
  bool any = false;
  each_save_name(site.folder, site.name_hash,
                 [&any](const std::wstring&, const SaveName&) { any = true; });
  if (!any) return;
  FileLock lock;
  // Where it was replaced meanwhile: the file the lock is on.
  if (lock.acquire(path) != LockOutcome::kHeld || !site_of(wide, &site)) {
    return;
  }
  Makers makers;
  makers.file_owner = site.owner;
  if (!this_user(&makers.user)) return;
  each_save_name(site.folder, site.name_hash,
                 [&](const std::wstring& name, const SaveName& recorded) {
                   const UniqueHandle file = open_save_file(
                       site.folder, name, recorded, false, makers, DELETE);
                   // Its one member's name is also the name of a macro of
                   // windows.h.
                   FILE_DISPOSITION_INFO gone{TRUE};
                   if (file.valid()) {
                     SetFileInformationByHandle(file.get(), FileDispositionInfo,
                                                &gone, sizeof gone);
                   }
                 });
}

}  // namespace

void finish_rewrite_at(const char* path) {
  try {
    const std::wstring wide = path == nullptr ? std::wstring() : widen(path);
    if (!wide.empty()) finish_journal_held(wide);
  } catch (const std::exception&) {
    // Out of memory: the file is as it was, and its load will say so.
  }
}

void repair_interrupted_save(const char* path) {
  const std::wstring wide = path == nullptr ? std::wstring() : widen(path);
  if (wide.empty()) return;
  if (names_nothing(wide)) {
    constexpr DWORD kLongestPath = 32768;
    std::wstring full(kLongestPath, L'\0');
    const DWORD length =
        GetFullPathNameW(wide.c_str(), kLongestPath, &full[0], nullptr);
    if (length == 0 || length >= kLongestPath) return;
    full.resize(length);
    const std::size_t separator = full.rfind(L'\\');
    if (separator == std::wstring::npos || separator + 1 == full.size()) {
      return;
    }
    put_back_new_file(full, separator);
  }
  remove_left_behind(path, wide);
  finish_journal(path, wide);
}

}  // namespace velmora
