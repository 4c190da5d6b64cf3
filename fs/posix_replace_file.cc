// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "fs/posix_io.h"
#include "fs/replace_file.h"
#include "fs/unique_fd.h"

namespace velmora {
namespace {

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// A file made beside the one to replace; removed again unless kept.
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

ReplaceResult failed(ReplaceFailure failure,
                     InPlaceReason in_place = InPlaceReason::kNone) {
  return {failure, in_place};
}

// kNone in `failure` with a reason asks for the rewrite in place.
ReplaceResult replace_by_rename(const char* path, const char* data,
                                std::size_t size, const struct stat& original) {
  const std::unique_ptr<char, FreeDeleter> real(realpath(path, nullptr));
  if (!real) return failed(ReplaceFailure::kLookup);
  const std::string folder = folder_of(real.get());
  TemporaryFile temporary(folder + "/.velmora-XXXXXX");
  if (!temporary.created()) {
    return errno == EACCES || errno == EPERM
               ? failed(ReplaceFailure::kNone,
                        InPlaceReason::kFolderNotWritable)
               : failed(ReplaceFailure::kTemporaryFile);
  }
  const int fd = temporary.fd().get();
  struct stat made {};
  if (fstat(fd, &made) != 0) return failed(ReplaceFailure::kTemporaryFile);
  if ((made.st_uid != original.st_uid || made.st_gid != original.st_gid) &&
      fchown(fd, original.st_uid, original.st_gid) != 0) {
    return failed(ReplaceFailure::kNone, InPlaceReason::kOwnerNotKept);
  }
  // After the owner: a change of owner clears the set-id bits.
  if (fchmod(fd, original.st_mode & 07777) != 0) {
    return failed(ReplaceFailure::kMode);
  }
  if (!write_all_at(fd, data, size, 0)) return failed(ReplaceFailure::kWrite);
  if (fsync(fd) != 0) return failed(ReplaceFailure::kSync);
  if (!temporary.fd().close()) return failed(ReplaceFailure::kClose);
  if (rename(temporary.path().c_str(), real.get()) != 0) {
    return failed(ReplaceFailure::kRename);
  }
  temporary.keep();
  // The new contents are complete and in place; a failing sync of the folder
  // leaves only the rename's durability in doubt, so it is not a failure.
  const UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) fsync(dir.get());
  return {};
}

ReplaceResult rewrite_in_place(const char* path, const char* data,
                               std::size_t size, InPlaceReason reason) {
  UniqueFd fd(open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return failed(ReplaceFailure::kNotWritable, reason);
  std::string old_bytes;
  if (!read_to_end(fd.get(), 0, 0, &old_bytes)) {
    return failed(ReplaceFailure::kLookup, reason);
  }
  ReplaceFailure failure = ReplaceFailure::kNone;
  if (!write_all_at(fd.get(), data, size, 0) ||
      ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    failure = ReplaceFailure::kWrite;
  } else if (fsync(fd.get()) != 0) {
    failure = ReplaceFailure::kSync;
  } else {
    return fd.close() ? ReplaceResult{ReplaceFailure::kNone, reason}
                      : failed(ReplaceFailure::kClose, reason);
  }
  // Blocks that held the old bytes are still allocated, so putting them back
  // does not need the room that the new bytes lacked.
  write_all_at(fd.get(), old_bytes.data(), old_bytes.size(), 0);
  ftruncate(fd.get(), static_cast<off_t>(old_bytes.size()));
  fsync(fd.get());
  return failed(failure, reason);
}

ReplaceResult replace(const char* path, const char* data, std::size_t size) {
  // The file itself must take writes, whatever its folder allows.
  UniqueFd probe(open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat original {};
  if (!probe.valid() || fstat(probe.get(), &original) != 0) {
    return failed(ReplaceFailure::kNotWritable);
  }
  if (!S_ISREG(original.st_mode))
    return failed(ReplaceFailure::kNotRegularFile);
  probe.reset();

  InPlaceReason reason = InPlaceReason::kHardLinks;
  if (original.st_nlink == 1) {
    const ReplaceResult renamed = replace_by_rename(path, data, size, original);
    if (renamed.in_place == InPlaceReason::kNone) return renamed;
    reason = renamed.in_place;
  }
  return rewrite_in_place(path, data, size, reason);
}

}  // namespace

ReplaceResult replace_file_contents(const char* path, const char* data,
                                    std::size_t size) {
  if (path == nullptr || *path == '\0') {
    return failed(ReplaceFailure::kNotWritable);
  }
  try {
    return replace(path, data, size);
  } catch (const std::exception&) {
    return failed(ReplaceFailure::kLookup);
  }
}

}  // namespace velmora
