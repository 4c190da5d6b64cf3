// SPDX-License-Identifier: MIT
#include <cstring>
#include <string>

#include "fs/read_file.h"
#include "fs/windows_io.h"

namespace velmora {

// Fills a FileText, growing it as the file turns out longer.
class FileTextWriter {
 public:
  explicit FileTextWriter(FileText* text) : text_(text) {}

  // Room for `room` bytes in all, the bytes so far kept. Fresh pages are
  // zero, so the padding needs no writing.
  bool make_room(std::size_t room) {
    void* pages =
        VirtualAlloc(nullptr, room, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) return false;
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
  if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
  room_ = 0;
}

ReadOutcome read_regular_file(const char* path, std::size_t padding,
                              FileText* text, FileVersion* version) {
  text->reset();
  const std::wstring wide = widen(path);
  if (wide.empty()) return ReadOutcome::kNotRegularFile;
  // A folder does not open as a file; look first, so that it tells as one.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ReadOutcome::kNotRegularFile;
  }
  // Full sharing: the program whose configuration this is may be running.
  const UniqueHandle file(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll,
                                      nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return ReadOutcome::kFailed;
  FileVersion loaded;
  HandleInfo info;
  info.version = &loaded;
  if (!describe(file.get(), &info)) {
    return info.disk_file ? ReadOutcome::kFailed : ReadOutcome::kNotRegularFile;
  }
  if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ReadOutcome::kNotRegularFile;
  }
  if (version != nullptr) *version = loaded;
  if (loaded.size > SIZE_MAX / 2) return ReadOutcome::kFailed;
  return read_all(file.get(), static_cast<std::size_t>(loaded.size), padding,
                  text)
             ? ReadOutcome::kRead
             : ReadOutcome::kFailed;
}

bool read_all(HANDLE handle, std::size_t expected, std::size_t padding,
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
    DWORD got = 0;
    const std::size_t room = writer.left() - padding;
    const auto count = static_cast<DWORD>(
        room < (std::size_t{1} << 30) ? room : (std::size_t{1} << 30));
    if (ReadFile(handle, writer.end(), count, &got, nullptr) == 0) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      text->reset();
      return false;
    }
    if (got == 0) break;
    writer.add(got);
  }
  writer.add(padding);
  return true;
}

}  // namespace velmora
