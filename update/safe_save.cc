#include "update/safe_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "config/file_io.h"
#include "config/unique_fd.h"
#include "update/print_check.h"
#include "update/unique_stream.h"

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

// Holds back the signals that end a run from a terminal, a script's timeout
// or a service manager while a save is under way, so that none of them can
// leave the temporary file behind or tear a rewrite in place. A signal that
// came meanwhile takes effect once the save is over.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
      sigaddset(&ending, signal);
    }
    held_ = sigprocmask(SIG_BLOCK, &ending, &previous_) == 0;
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  ~HeldSignals() {
    if (held_) sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t previous_{};
  bool held_ = false;
};

enum class Outcome { kDone, kFailed, kInPlace };

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Prints to `fd` through a stream of its own, leaving `fd` open.
bool print_to(const TiXmlDocument& document, int fd) {
  // Larger than the default, to cut the number of writes; made first, so
  // that it outlives the stream that uses it.
  constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  UniqueFd copy(dup(fd));
  if (!copy.valid()) return false;
  UniqueStream stream(fdopen(copy.get(), "w"));
  if (!stream.valid()) return false;
  copy.release();
  std::setvbuf(stream.get(), buffer.get(), _IOFBF, kBufferSize);
  return zeph_print_to_stream(document, stream);
}

Outcome replace_by_rename(TiXmlDocument& document, std::uint64_t shape,
                          const char* path, const struct stat& original) {
  const std::unique_ptr<char, FreeDeleter> real(realpath(path, nullptr));
  if (!real) return Outcome::kFailed;
  const std::string folder = folder_of(real.get());
  TemporaryFile temporary(folder + "/.velmora-XXXXXX");
  if (!temporary.created()) {
    return errno == EACCES || errno == EPERM ? Outcome::kInPlace
                                             : Outcome::kFailed;
  }
  const int fd = temporary.fd().get();
  struct stat made {};
  if (fstat(fd, &made) != 0) return Outcome::kFailed;
  if ((made.st_uid != original.st_uid || made.st_gid != original.st_gid) &&
      fchown(fd, original.st_uid, original.st_gid) != 0) {
    return Outcome::kInPlace;
  }
  // After the owner: a change of owner clears the set-id bits.
  if (fchmod(fd, original.st_mode & 07777) != 0) return Outcome::kFailed;
  if (!print_to(document, fd)) return Outcome::kFailed;
  // The tree is no longer needed; freeing it before the print is read back
  // keeps the two from taking memory at once.
  document.Clear();
  std::string printed;
  if (lseek(fd, 0, SEEK_SET) != 0 ||
      !read_to_end(fd, static_cast<std::size_t>(original.st_size), 0,
                   &printed) ||
      !zeph_text_reads_as(printed.c_str(), printed.size(), shape)) {
    return Outcome::kFailed;
  }
  if (fsync(fd) != 0 || !temporary.fd().close()) return Outcome::kFailed;
  if (rename(temporary.path().c_str(), real.get()) != 0) {
    return Outcome::kFailed;
  }
  temporary.keep();
  // The new contents are complete and in place; a failing sync of the folder
  // leaves only the rename's durability in doubt, so it is not a failure.
  const UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) fsync(dir.get());
  return Outcome::kDone;
}

ResultCode rewrite_in_place(const TiXmlDocument& document, std::uint64_t shape,
                            const char* path, const struct stat& original) {
  DocumentPrint printed;
  if (!printed.make(document, static_cast<std::size_t>(original.st_size)) ||
      !zeph_text_reads_as(printed.data(), printed.size(), shape)) {
    return kResultSaveFailed;
  }
  UniqueFd fd(open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  std::string old_bytes;
  if (!fd.valid() || !read_to_end(fd.get(), 0, 0, &old_bytes)) {
    return kResultSaveFailed;
  }
  if (write_all_at(fd.get(), printed.data(), printed.size(), 0) &&
      ftruncate(fd.get(), static_cast<off_t>(printed.size())) == 0 &&
      fsync(fd.get()) == 0) {
    return fd.close() ? kResultOk : kResultSaveFailed;
  }
  // Blocks that held the old bytes are still allocated, so putting them back
  // does not need the room that the new print lacked.
  write_all_at(fd.get(), old_bytes.data(), old_bytes.size(), 0);
  ftruncate(fd.get(), static_cast<off_t>(old_bytes.size()));
  fsync(fd.get());
  return kResultSaveFailed;
}

ResultCode save(TiXmlDocument& document, const char* path) {
  // The file itself must take writes, whatever its folder allows.
  UniqueFd probe(open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat original {};
  if (!probe.valid() || fstat(probe.get(), &original) != 0 ||
      !S_ISREG(original.st_mode)) {
    return kResultSaveFailed;
  }
  probe.reset();

  // Every print is checked to load again as this tree before it may
  // replace the file.
  const std::uint64_t shape = zeph_tree_shape(document);
  if (original.st_nlink == 1) {
    switch (replace_by_rename(document, shape, path, original)) {
      case Outcome::kDone:
        return kResultOk;
      case Outcome::kFailed:
        return kResultSaveFailed;
      case Outcome::kInPlace:
        break;
    }
  }
  return rewrite_in_place(document, shape, path, original);
}

}  // namespace

ResultCode zeph_save_document(TiXmlDocument& document, const char* path) {
  if (path == nullptr || *path == '\0') return kResultSaveFailed;
  const HeldSignals held;
  try {
    return save(document, path);
  } catch (const std::exception&) {
    return kResultSaveFailed;
  }
}
