// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs/posix_io.h"
#include "fs/read_file.h"
#include "fs/unique_fd.h"

namespace velmora {

// Fills a FileText, growing it as the file turns out longer.
class FileTextWriter {
 public:
  explicit FileTextWriter(FileText* text) : text_(text) {}

  // Room for `room` bytes in all, the bytes so far kept. Fresh pages are
  // zero, so the padding needs no writing.
  bool make_room(std::size_t room) {
    void* pages = mmap(nullptr, room, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return false;
    auto* data = static_cast<char*>(pages);
    if (text_->data_ != nullptr) std::memcpy(data, text_->data_, text_->size_);
    const std::size_t size = text_->size_;
    text_->reset();
    text_->data_ = data;
    text_->size_ = size;
    text_->room_ = room;
    return true;
  }

  char* end() { return text_->data_ + text_->size_; }
  std::size_t left() const { return text_->room_ - text_->size_; }
  void add(std::size_t count) { text_->size_ += count; }

 private:
  FileText* text_;
};

void FileText::reset() {
  if (data_ != nullptr) munmap(data_, room_);
  data_ = nullptr;
  size_ = 0;
  room_ = 0;
}

ReadOutcome read_regular_file(const char* path, std::size_t padding,
                              FileText* text, FileVersion* version) {
  text->reset();
  // A directory would read as an endless error, and opening a FIFO would
  // wait for a writer: look before opening, and again after, in case the
  // path changed in between.
  struct stat info {};
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
    return ReadOutcome::kNotRegularFile;
  }
  const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return ReadOutcome::kFailed;
  if (fstat(fd.get(), &info) != 0) return ReadOutcome::kFailed;
  if (!S_ISREG(info.st_mode)) return ReadOutcome::kNotRegularFile;
  if (version != nullptr) *version = version_of(info);
  return read_all(fd.get(), static_cast<std::size_t>(info.st_size), padding,
                  text)
             ? ReadOutcome::kRead
             : ReadOutcome::kFailed;
}

bool read_all(int fd, std::size_t expected, std::size_t padding,
              FileText* text) {
  text->reset();
  FileTextWriter writer(text);
  // One byte of room beyond the size lets the read that meets the end do so
  // without growing the text.
  if (!writer.make_room(expected + 1 + padding)) return false;
  for (;;) {
    if (writer.left() <= padding &&
        !writer.make_room((text->size() + padding) * 2)) {
      text->reset();
      return false;
    }
    const ssize_t got = read(fd, writer.end(), writer.left() - padding);
    if (got < 0) {
      if (errno == EINTR) continue;
      text->reset();
      return false;
    }
    if (got == 0) break;
    writer.add(static_cast<std::size_t>(got));
  }
  writer.add(padding);
  return true;
}

}  // namespace velmora
