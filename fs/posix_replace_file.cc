// SPDX-License-Identifier: MIT
#include <fcntl.h>
// renameat2 and RENAME_EXCHANGE are declared by the C header only.
#include <stdio.h>  // NOLINT(modernize-deprecated-headers)
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fs/posix_io.h"
#include "fs/read_file.h"
#include "fs/replace_file.h"
#include "fs/replace_steps.h"
#include "fs/unique_fd.h"

namespace velmora {
namespace {

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// A file made beside the one to replace; removed again at the end of its
// scope. After an exchange it names the file that was replaced.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path_template)
      : path_(std::move(path_template)) {
    fd_.reset(mkostemp(&path_[0], O_CLOEXEC));
    if (!fd_.valid()) path_.clear();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    fd_.reset();
    if (!path_.empty()) unlink(path_.c_str());
  }

  bool created() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  UniqueFd& fd() { return fd_; }
  /// The file has been renamed into place: nothing to remove.
  void keep() { path_.clear(); }

 private:
  std::string path_;
  UniqueFd fd_;
};

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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

// Whether the path still names the file open at `fd`.
bool path_names(const char* path, int fd) {
  struct stat at_path {};
  struct stat open {};
  return stat(path, &at_path) == 0 && fstat(fd, &open) == 0 &&
         at_path.st_dev == open.st_dev && at_path.st_ino == open.st_ino;
}

// Puts the new file in place of the old one. An atomic exchange leaves the
// old file at the temporary path, where it can be checked to be the version
// that was loaded and put back if not; where the file system has no
// exchange, the version is checked just before a plain rename.
ReplaceResult swap_in(TemporaryFile& temporary, const char* real,
                      const struct stat& ours, const FileVersion* expected) {
  const char* made = temporary.path().c_str();
  if (renameat2(AT_FDCWD, made, AT_FDCWD, real, RENAME_EXCHANGE) == 0) {
    struct stat replaced {};
    if (stat(made, &replaced) == 0 && is_renamed_version(replaced, expected)) {
      return {};  // the temporary path now names the old file, which goes
    }
    // Another writer's file went in at the last moment: back it goes, unless
    // a still newer one of theirs has replaced ours meanwhile, and the one
    // beside it is then an older one of theirs.
    struct stat now {};
    const bool replaced_again =
        stat(real, &now) == 0 &&
        (now.st_dev != ours.st_dev || now.st_ino != ours.st_ino);
    if (!replaced_again &&
        renameat2(AT_FDCWD, made, AT_FDCWD, real, RENAME_EXCHANGE) != 0) {
      // Ours stays in place and theirs is kept beside it, not lost.
      temporary.keep();
    }
    return failed(ReplaceFailure::kChanged);
  }
  if (errno == EBUSY || errno == EXDEV) {
    return in_place(InPlaceReason::kRenameRefused);
  }
  if (errno != EINVAL && errno != ENOSYS)
    return failed(ReplaceFailure::kRename);
  struct stat current {};
  if (stat(real, &current) != 0 || !is_version(current, expected)) {
    return failed(ReplaceFailure::kChanged);
  }
  if (rename(made, real) != 0) {
    if (errno == EBUSY || errno == EXDEV) {
      return in_place(InPlaceReason::kRenameRefused);
    }
    return failed(ReplaceFailure::kRename);
  }
  temporary.keep();
  return {};
}

// A failure of `failure` leaves nothing to put back; a reason in `in_place`
// with no failure asks for the rewrite in place.
ReplaceResult replace_by_rename(const char* path, const char* data,
                                std::size_t size, const struct stat& original,
                                const FileVersion* expected) {
  const std::unique_ptr<char, FreeDeleter> real(realpath(path, nullptr));
  if (!real) return failed(ReplaceFailure::kLookup);
  const std::string folder = folder_of(real.get());
  TemporaryFile temporary(folder + "/.velmora-XXXXXX");
  if (!temporary.created()) {
    return errno == EACCES || errno == EPERM
               ? in_place(InPlaceReason::kFolderNotWritable)
               : failed(ReplaceFailure::kTemporaryFile);
  }
  const int fd = temporary.fd().get();
  struct stat made {};
  if (fstat(fd, &made) != 0) return failed(ReplaceFailure::kTemporaryFile);
  if ((made.st_uid != original.st_uid || made.st_gid != original.st_gid) &&
      fchown(fd, original.st_uid, original.st_gid) != 0) {
    return in_place(InPlaceReason::kOwnerNotKept);
  }
  if (!write_all_at(fd, data, size, 0)) return failed(ReplaceFailure::kWrite);
  // After the owner and the bytes: a change of owner, and a write by a user
  // without the privilege, clear the set-id bits.
  if (fchmod(fd, original.st_mode & 07777) != 0) {
    return failed(ReplaceFailure::kMode);
  }
  if (fsync(fd) != 0) return failed(ReplaceFailure::kSync);
  if (!temporary.fd().close()) return failed(ReplaceFailure::kClose);
  const ReplaceResult swapped = swap_in(temporary, real.get(), made, expected);
  if (!swapped.ok() || swapped.in_place != InPlaceReason::kNone) {
    return swapped;
  }
  // The new contents are complete and in place; a failing sync of the folder
  // leaves only the rename's durability in doubt, so it is not a failure.
  const UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) fsync(dir.get());
  return {};
}

// The file to replace, through its descriptor.
class PosixOpenFile : public OpenFile {
 public:
  PosixOpenFile(int fd, const char* path) : fd_(fd), path_(path) {}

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
    mode_ = info.st_mode & 07777;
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

  bool sync() override { return fsync(fd_) == 0; }

  bool cut(std::size_t size) override {
    return ftruncate(fd_, static_cast<off_t>(size)) == 0;
  }

  bool still_at_path() override { return path_names(path_, fd_); }

  // A write by a user without the privilege clears the set-id bits; the
  // owner may set them again (anyone else cannot, and keeps the bytes).
  void bytes_written() override {
    struct stat written {};
    if (fstat(fd_, &written) == 0 && (written.st_mode & 07777) != mode_) {
      fchmod(fd_, mode_);
    }
  }

 private:
  int fd_;
  const char* path_;
  mode_t mode_ = 0;
};

}  // namespace

ReplaceResult replace_existing(const char* path, const char* data,
                               std::size_t size, const FileVersion* expected) {
  // The file itself must take writes, whatever its folder allows.
  const UniqueFd fd(open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat original {};
  if (!fd.valid() || fstat(fd.get(), &original) != 0) {
    return failed(ReplaceFailure::kNotWritable);
  }
  if (!S_ISREG(original.st_mode))
    return failed(ReplaceFailure::kNotRegularFile);
  if (!is_version(original, expected)) return failed(ReplaceFailure::kChanged);
  PosixOpenFile file(fd.get(), path);
  if (holds(file, static_cast<std::uint64_t>(original.st_size), data, size)) {
    return {ReplaceFailure::kNone, InPlaceReason::kNone, true};
  }

  InPlaceReason reason = InPlaceReason::kHardLinks;
  if (original.st_nlink == 1) {
    const ReplaceResult renamed =
        replace_by_rename(path, data, size, original, expected);
    if (renamed.in_place == InPlaceReason::kNone) return renamed;
    reason = renamed.in_place;
  }
  return rewrite_in_place(file, data, size, reason);
}

}  // namespace velmora
