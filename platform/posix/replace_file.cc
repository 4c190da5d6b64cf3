// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
// renameat2 and RENAME_EXCHANGE are declared by the C header only.
#include <stdio.h>  // NOLINT(modernize-deprecated-headers)
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/bounded_wait.h"
#include "platform/common/file_io.h"
#include "platform/common/file_text.h"
#include "platform/common/own_names.h"
#include "platform/common/replace_steps.h"
#include "platform/common/temporary_file.h"
#include "platform/file_lock.h"
#include "platform/posix/file_attributes.h"
#include "platform/posix/io.h"
#include "platform/posix/save_facts.h"
#include "platform/posix/unique_fd.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"
#include "platform/save_plan.h"

namespace velmora {
namespace {

// Where the file stands: its directory, open, and its name there.
struct DirectoryEntry {
  UniqueFd directory;
  std::string name;
};

// Splits `path` at its last slash into a directory ("." for none) and a name.
void split_path(const std::string& path, std::string* directory,
                std::string* name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *directory = ".";
    *name = path;
  } else {
    *directory = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

bool read_link(int directory, const std::string& name, std::string* target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got =
        readlinkat(directory, name.c_str(), &buffer[0], buffer.size());
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) < buffer.size()) {
      target->assign(buffer, 0, static_cast<std::size_t>(got));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Finds the directory and the name of the file that was opened as `opened` by
// `path`: the directory the path names, and through each symbolic link the
// directory its target names, relative to the directory the link stands in. The
// entry found must name that very file, not through a link; false when it
// does not (the path changed since the open) or cannot be looked at.
bool find_entry(const char* path, const struct stat& opened,
                DirectoryEntry* entry) {
  std::string directory_path;
  std::string name;
  split_path(path, &directory_path, &name);
  UniqueFd base;
  constexpr int kLinks = 40;  // as many as the system follows
  for (int link = 0; link <= kLinks; ++link) {
    UniqueFd directory(openat(base.valid() ? base.get() : AT_FDCWD,
                              directory_path.c_str(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return false;
    struct stat info {};
    if (fstatat(directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) !=
        0) {
      return false;
    }
    if (S_ISLNK(info.st_mode)) {
      std::string target;
      if (!read_link(directory.get(), name, &target)) return false;
      split_path(target, &directory_path, &name);
      base = std::move(directory);
      continue;
    }
    if (!same_file(info, opened)) return false;
    entry->directory = std::move(directory);
    entry->name = std::move(name);
    return true;
  }
  return false;
}

// What `entry` names now, not following a link; false when nothing.
bool describe_entry(const DirectoryEntry& entry, struct stat* info) {
  return fstatat(entry.directory.get(), entry.name.c_str(), info,
                 AT_SYMLINK_NOFOLLOW) == 0;
}

// A temporary file's calls in the directory open at `directory`, for names
// that begin with `prefix` and end with `suffix`. After an exchange its name
// names the file that was replaced.
class TemporaryCalls {
 public:
  using Name = std::string;
  using File = UniqueFd;
  TemporaryCalls(int directory, std::string prefix, const char* suffix = "")
      : directory_(directory), prefix_(std::move(prefix)), suffix_(suffix) {}

  std::string new_name() const {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kNameLetters] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) !=
        static_cast<ssize_t>(sizeof bytes)) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                          (static_cast<std::uint64_t>(getpid()) << 20);
      for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(mix);
        mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      }
    }
    std::string name = prefix_;
    for (unsigned char byte : bytes) {
      name.push_back(kLetters[byte % (sizeof kLetters - 1)]);
    }
    return name + suffix_;
  }
  UniqueFd create(const std::string& name) const {
    return UniqueFd(openat(directory_, name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           0600));
  }
  static bool name_taken() { return errno == EEXIST; }
  bool remove(const std::string& name) const {
    return unlinkat(directory_, name.c_str(), 0) == 0 || errno == ENOENT;
  }
  static bool may_try_again() { return true; }
  static WaitBound removal_wait() { return kRemovalWait; }

 private:
  int directory_;
  std::string prefix_;
  const char* suffix_;
};

// The kernel's FS_IOC_GETFSUUID, newer than the headers of some systems.
struct FileSystemUuid {
  std::uint8_t length;
  std::uint8_t uuid[16];
};
constexpr unsigned long kGetFileSystemUuid =
    _IOR(0x15, 0, struct FileSystemUuid);

// The file system of the file open at `fd`, as hex: its UUID, which stays
// when the disk is found under another device number; else the id the
// system gives it.
std::string file_system_of(int fd) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  FileSystemUuid uuid{};
  // A file system in memory has a UUID of zeros, the same for every one.
  if (ioctl(fd, kGetFileSystemUuid, &uuid) == 0 && uuid.length > 0 &&
      uuid.length <= sizeof uuid.uuid &&
      std::any_of(uuid.uuid, uuid.uuid + uuid.length,
                  [](std::uint8_t byte) { return byte != 0; })) {
    for (std::size_t i = 0; i < uuid.length; ++i) {
      text.push_back(kHex[uuid.uuid[i] >> 4]);
      text.push_back(kHex[uuid.uuid[i] & 15]);
    }
    return text;
  }
  struct statfs info {};
  if (fstatfs(fd, &info) != 0) return "";
  unsigned char id[sizeof info.f_fsid];
  std::memcpy(id, &info.f_fsid, sizeof id);
  text = "id";
  for (const unsigned char byte : id) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

// Syncs the directory open (perhaps as a path only) at `directory`; whether
// that went through.
bool sync_directory(int directory) {
  const UniqueFd synced(
      openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return synced.valid() && fsync(synced.get()) == 0;
}

bool is_version(const struct stat& info, const FileVersion* expected) {
  return expected == nullptr || version_of(info) == *expected;
}

// The same, for a file that has just been renamed, which changed its
// status-change time: a writer that replaced the file made another inode,
// and one that wrote into it changed its modification time.
bool is_renamed_version(const struct stat& info, const FileVersion* expected) {
  if (expected == nullptr) return true;
  FileVersion renamed = version_of(info);
  renamed.changed_ns = expected->changed_ns;
  return renamed == *expected;
}

// Whether `entry` still names the file open at `fd`, not through a link.
bool entry_names(const DirectoryEntry& entry, int fd) {
  struct stat named {};
  struct stat open {};
  return describe_entry(entry, &named) && fstat(fd, &open) == 0 &&
         same_file(named, open);
}

// The steps of a replace by a new file made beside the file open at `fd`,
// in its directory.
class NewFileSteps {
 public:
  using Temporary = TemporaryFile<TemporaryCalls>;

  NewFileSteps(const DirectoryEntry& entry, int fd, const struct stat& original,
               std::string prefix)
      : entry_(entry),
        fd_(fd),
        original_(original),
        prefix_(std::move(prefix)) {}

  // The save's choice, over what can be read of the file and its folder;
  // the steps that follow fall back to a rewrite in place as they always
  // have where an act is refused all the same.
  ReplaceResult where_to_make() const {
    const SaveChoice choice =
        choose_save(read_save_facts(fd_, original_, entry_.directory.get()));
    if (choice.way == SaveWay::kInPlace) return rewrite_instead(choice.reason);
    return {};
  }

  Temporary make() const {
    return Temporary(TemporaryCalls(entry_.directory.get(), prefix_));
  }

  static ReplaceResult not_made(const Temporary& /*temporary*/) {
    return errno == EACCES || errno == EPERM || errno == EROFS
               ? rewrite_instead(InPlaceReason::kDirectoryNotWritable)
               : failed(ReplaceFailure::kTemporaryFile);
  }

  ReplaceResult carry_over_to_empty(Temporary& temporary) {
    const int fd = temporary.file().get();
    if (fstat(fd, &made_) != 0) return failed(ReplaceFailure::kTemporaryFile);
    // Flags first: some (no copy on write) take only on an empty file.
    if (!copy_inode_flags(fd_, fd) || !copy_extended_flags(fd_, fd)) {
      return rewrite_instead(InPlaceReason::kAttributesNotKept);
    }
    if ((made_.st_uid != original_.st_uid ||
         made_.st_gid != original_.st_gid) &&
        fchown(fd, original_.st_uid, original_.st_gid) != 0) {
      return rewrite_instead(InPlaceReason::kOwnerNotKept);
    }
    return {};
  }

  static bool write(Temporary& temporary, const char* data, std::size_t size) {
    return write_all_at(temporary.file().get(), data, size, 0);
  }

  ReplaceResult carry_over_to_written(Temporary& temporary) const {
    const int fd = temporary.file().get();
    // After the bytes, which clear a file capability when they are written.
    if (!copy_attributes(fd_, entry_.name.c_str(), fd,
                         temporary.name().c_str())) {
      return rewrite_instead(InPlaceReason::kAttributesNotKept);
    }
    // After the owner, the bytes and the access list: a change of owner, and
    // a write by a user without the privilege, clear the set-id bits.
    if (fchmod(fd, original_.st_mode & 07777) != 0) {
      return failed(ReplaceFailure::kMode);
    }
    return {};
  }

  static bool sync(Temporary& temporary) {
    return fsync(temporary.file().get()) == 0;
  }

  // Puts the new file in place of the old one. The path must name the
  // version that was loaded just before: a writer that renamed its own in
  // meanwhile would otherwise be displaced, and a reader would see an
  // older version until it is put back. An atomic exchange leaves the old
  // file at the temporary name, where it is checked again for a writer that
  // came in between the two calls, and put back if it was not the loaded
  // version; where the file system has no exchange, the version is checked
  // again just before a plain rename.
  ReplaceResult swap_in(Temporary& temporary,
                        const FileVersion* expected) const {
    const int directory = entry_.directory.get();
    const char* made = temporary.name().c_str();
    const char* real = entry_.name.c_str();
    if (!names_version(expected)) return failed(ReplaceFailure::kChanged);
    if (renameat2(directory, made, directory, real, RENAME_EXCHANGE) == 0) {
      struct stat replaced {};
      if (fstatat(directory, made, &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
          is_renamed_version(replaced, expected)) {
        return {};  // the temporary name now names the old file, which goes
      }
      // Another writer's file went in at the last moment: back it goes, unless
      // a still newer one of theirs has replaced ours meanwhile, and the one
      // beside it is then an older one of theirs.
      struct stat now {};
      const bool replaced_again =
          describe_entry(entry_, &now) && !same_file(now, made_);
      if (!replaced_again &&
          renameat2(directory, made, directory, real, RENAME_EXCHANGE) != 0) {
        // Ours stays in place and theirs is kept beside it, not lost.
        temporary.leave_beside();
      }
      return failed(ReplaceFailure::kChanged);
    }
    if (errno == EBUSY || errno == EXDEV) {
      return rewrite_instead(InPlaceReason::kRenameRefused);
    }
    if (errno != EINVAL && errno != ENOSYS)
      return failed(ReplaceFailure::kRename);
    if (!names_version(expected)) return failed(ReplaceFailure::kChanged);
    if (renameat(directory, made, directory, real) != 0) {
      if (errno == EBUSY || errno == EXDEV) {
        return rewrite_instead(InPlaceReason::kRenameRefused);
      }
      return failed(ReplaceFailure::kRename);
    }
    temporary.commit();
    return {};
  }

  // Whether the file's name names `expected` now, not through a link.
  bool names_version(const FileVersion* expected) const {
    struct stat current {};
    return describe_entry(entry_, &current) && is_version(current, expected);
  }

  // The new contents are complete and in place; a failing sync of the
  // directory leaves only the rename's durability in doubt, so it is not a
  // failure.
  void make_durable() const { sync_directory(entry_.directory.get()); }

 private:
  const DirectoryEntry& entry_;
  int fd_;
  const struct stat& original_;
  std::string prefix_;
  struct stat made_ {};
};

// The file to replace, through its descriptor: one opened for reading
// until the first write needs one opened for writing.
class PosixOpenFile : public OpenFile {
 public:
  PosixOpenFile(const char* path, int fd, const struct stat& original)
      : path_(path), fd_(fd), original_(original) {}

  // Also names what the run makes beside the file: after its name, and
  // after its directory as the file system knows it.
  bool find_name() override {
    if (!find_entry(path_, original_, &entry_)) return false;
    struct stat directory {};
    if (fstat(entry_.directory.get(), &directory) != 0) return false;
    file_system_ = file_system_of(fd_);
    prefix_ = own_prefix(
        entry_.name, directory_token(file_system_, static_cast<std::uint64_t>(
                                                       directory.st_ino)));
    return true;
  }

  const DirectoryEntry& entry() const { return entry_; }
  const std::string& prefix() const { return prefix_; }

  ReplaceResult replace_with_new_file(const char* data, std::size_t size,
                                      const FileVersion* expected) override {
    NewFileSteps steps(entry_, fd_, original_, prefix_);
    return swap_in_new_file(steps, data, size, expected);
  }

  /// Opens the file for writing, through its directory and checked to be the
  /// one open for reading. Its mode and capability are taken first, to be
  /// set again after the write clears them.
  ReplaceResult open_for_writing() override {
    if (!entry_.directory.valid() && !find_name()) {
      return failed(ReplaceFailure::kChanged);
    }
    struct stat opened {};
    if (fstat(fd_, &opened) != 0) return failed(ReplaceFailure::kNotWritable);
    mode_ = opened.st_mode & 07777;
    // Nothing is written that would leave the file without them.
    if (!set_id_bits_kept(opened)) return failed(ReplaceFailure::kMode);
    if (!capability_.read(fd_)) return failed(ReplaceFailure::kAttributes);
    writable_.reset(open_breaking_lease(
        entry_.directory.get(), entry_.name.c_str(),
        O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat now {};
    if (!writable_.valid() || fstat(writable_.get(), &now) != 0) {
      return failed(ReplaceFailure::kNotWritable);
    }
    if (!same_file(now, opened)) return failed(ReplaceFailure::kChanged);
    fd_ = writable_.get();
    return {};
  }

  std::int64_t read_at(char* data, std::size_t size,
                       std::uint64_t offset) override {
    for (;;) {
      const ssize_t got = pread(fd_, data, size, static_cast<off_t>(offset));
      if (got >= 0 || errno != EINTR) return got;
    }
  }

  bool read_whole(FileText* bytes) override {
    struct stat info {};
    if (fstat(fd_, &info) != 0) return false;
    return lseek(fd_, 0, SEEK_SET) == 0 &&
           read_all(fd_, static_cast<std::size_t>(info.st_size), 0, bytes) &&
           bytes->size() == static_cast<std::size_t>(info.st_size);
  }

  bool write_padded(const char* data, std::size_t size, std::size_t blanks,
                    std::size_t* written) override {
    const std::string spaces(blanks, ' ');
    std::size_t done = 0;
    const std::size_t total = size + blanks;
    while (done < total) {
      iovec parts[2];
      int count = 0;
      if (done < size) {
        parts[count++] = {const_cast<char*>(data + done), size - done};
      }
      const std::size_t blank_done = done > size ? done - size : 0;
      if (blank_done < blanks) {
        parts[count++] = {const_cast<char*>(spaces.data() + blank_done),
                          blanks - blank_done};
      }
      const ssize_t put = pwritev(fd_, parts, count, static_cast<off_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *written = done;
        return false;
      }
      done += static_cast<std::size_t>(put);
    }
    *written = done;
    return true;
  }

  bool write_at(const char* data, std::size_t size,
                std::uint64_t offset) override {
    return write_all_at(fd_, data, size, static_cast<off_t>(offset));
  }

  bool sync() override { return fsync(fd_) == 0; }

  bool truncate(std::size_t size) override {
    return ftruncate(fd_, static_cast<off_t>(size)) == 0;
  }

  bool still_at_path() override { return entry_names(entry_, fd_); }

  // A write by a user without the privilege clears the set-id bits, and
  // any write clears a capability: both are set again, and the mode is
  // looked at once more, as some file systems (FUSE, network ones) clear
  // the bits of their own accord.
  bool give_back_what_writes_clear() override {
    capability_.restore(fd_);
    struct stat written {};
    if (fstat(fd_, &written) == 0 && (written.st_mode & 07777) == mode_) {
      return true;
    }
    // Set again also when the mode could not be read.
    return fchmod(fd_, mode_) == 0 && fstat(fd_, &written) == 0 &&
           (written.st_mode & 07777) == mode_;
  }

  // The fragment size, the unit a file's blocks are counted in: xfs with
  // 1 KB blocks tells 4 KB as the best size for input and output.
  std::uint64_t block_size() override {
    if (block_ == 0) {
      struct statfs info {};
      if (fstatfs(fd_, &info) == 0) {
        block_ = info.f_frsize > 0 ? static_cast<std::uint64_t>(info.f_frsize)
                                   : static_cast<std::uint64_t>(info.f_bsize);
        btrfs_ = info.f_type == kBtrfsMagic;
        free_ = static_cast<std::uint64_t>(info.f_bavail) * block_;
      }
      // The largest block of any file system it runs on: a journal placed
      // too far on is as safe.
      if (block_ == 0) block_ = 65536;
    }
    return block_;
  }

  bool version(FileVersion* now) override {
    struct stat info {};
    if (fstat(fd_, &info) != 0) return false;
    *now = version_of(info);
    return true;
  }

  // Past the end without changing the length, so that the blanks and the
  // journal cannot run out of space halfway; btrfs writes every overwrite
  // anew, so its free space must also hold the new bytes.
  ReplaceResult reserve(std::uint64_t offset, std::uint64_t length,
                        std::uint64_t new_size) override {
    block_size();
    if (btrfs_ && free_ < new_size + length) {
      return failed(ReplaceFailure::kWrite);
    }
    if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(length)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG ||
         errno == EIO)) {
      return failed(ReplaceFailure::kWrite);
    }
    return {};
  }

 private:
  static constexpr long kBtrfsMagic = 0x9123683E;

  const char* path_;
  int fd_;
  const struct stat& original_;
  DirectoryEntry entry_;
  std::string file_system_;
  std::string prefix_;
  UniqueFd writable_;
  std::uint64_t block_ = 0;
  std::uint64_t free_ = 0;
  bool btrfs_ = false;
  KeptCapability capability_;
  mode_t mode_ = 0;
};

// Whether `name`, in the directory of a file whose own names begin with
// `prefix`, is one of them: the prefix and six letters.
bool is_own_name(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = name.substr(prefix.size());
  if (rest.size() != kNameLetters) return false;
  return std::all_of(rest.begin(), rest.end(), [](char letter) {
    const auto byte = static_cast<unsigned char>(letter);
    return byte <= 127 && std::isalnum(byte);
  });
}

// What an earlier run on a file owned by `owner` may have left, which it
// is safe to act on: a regular file of one link, owned by this run's user
// or by the file's owner (no other user could have written it).
bool is_trusted(const struct stat& info, uid_t owner) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1 &&
         (info.st_uid == geteuid() || info.st_uid == owner);
}

// A file named for the file that an earlier run may have left beside it.
struct LeftFile {
  std::string name;
  struct stat info {};
};

// The files in `directory` named for a file of `owner` whose own names begin
// with `prefix`, as the folder shows them, not following a link.
std::vector<LeftFile> files_left(int directory, const std::string& prefix,
                                 uid_t owner) {
  std::vector<LeftFile> left;
  const int listed = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return left;
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(fdopendir(listed),
                                                    closedir);
  if (entries == nullptr) {
    close(listed);
    return left;
  }
  while (const dirent* each = readdir(entries.get())) {
    LeftFile file;
    file.name = each->d_name;
    if (is_own_name(file.name, prefix) &&
        fstatat(directory, file.name.c_str(), &file.info,
                AT_SYMLINK_NOFOLLOW) == 0 &&
        is_trusted(file.info, owner)) {
      left.push_back(std::move(file));
    }
  }
  return left;
}

// Deals with what earlier runs left in the file at `path` (a journal,
// finished or cut back) and beside it; with `act` false only looks.
// Whether anything was found.
bool settle_files_left(const char* path, bool act) {
  const UniqueFd fd(open_breaking_lease(
      AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  PosixOpenFile file(path, fd.get(), info);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const bool journal =
      act ? finish_interrupted_rewrite(file, size) != JournalOutcome::kNone
          : holds_journal(file, size);
  if (!file.find_name()) return journal;
  const int directory = file.entry().directory.get();
  const std::vector<LeftFile> left =
      files_left(directory, file.prefix(), info.st_uid);
  if (!act || left.empty()) return journal || !left.empty();
  bool removed = false;
  for (const LeftFile& each : left) {
    if (unlinkat(directory, each.name.c_str(), 0) == 0) removed = true;
  }
  if (removed) sync_directory(directory);
  return true;
}

// What `repair_interrupted_save` does, which gives up quietly at any step.
// Most runs find no journal in the file and nothing beside it, and take no
// lock for it. What they find is a save's in progress while its run holds
// the lock, and is waited for as the update waits; under a free lock the
// save was cut short, and what it left is dealt with under the lock.
void repair_left_behind(const char* path) {
  if (path == nullptr || *path == '\0') return;
  try {
    if (!settle_files_left(path, false)) return;
    struct stat named {};
    FileLock lock;
    if (stat(path, &named) != 0) return;
    if (!held_by_this_run(named) && lock.acquire(path) != LockOutcome::kHeld) {
      return;
    }
    settle_files_left(path, true);
  } catch (const std::exception&) {
    // Out of memory: the file is as it was, and the check goes on.
  }
}

}  // namespace

void repair_interrupted_save(const char* path) { repair_left_behind(path); }

void finish_rewrite_at(const char* path) {
  try {
    const UniqueFd fd(open_breaking_lease(
        AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return;
    }
    // Its name is found only if it is to be written.
    PosixOpenFile file(path, fd.get(), info);
    finish_interrupted_rewrite(file, static_cast<std::uint64_t>(info.st_size));
  } catch (const std::exception&) {
    // Out of memory: the file is as it was, and its load will say so.
  }
}

ReplaceResult replace_existing(const char* path, const char* data,
                               std::size_t size, const FileVersion* expected) {
  // Opened for reading only: a file that holds the new bytes already is
  // left alone, and a file replaced by a new one is never written.
  const UniqueFd fd(open_breaking_lease(
      AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat original {};
  if (!fd.valid() || fstat(fd.get(), &original) != 0) {
    return failed(ReplaceFailure::kNotWritable);
  }
  if (!S_ISREG(original.st_mode))
    return failed(ReplaceFailure::kNotRegularFile);
  if (!is_version(original, expected)) return failed(ReplaceFailure::kChanged);
  // The file itself must take writes, whatever its directory allows.
  if (!takes_writes(fd.get())) return failed(ReplaceFailure::kNotWritable);
  PosixOpenFile file(path, fd.get(), original);
  return replace_open_file(file, static_cast<std::uint64_t>(original.st_size),
                           original.st_nlink, data, size, expected);
}

}  // namespace velmora
