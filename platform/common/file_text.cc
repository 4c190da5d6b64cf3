// SPDX-License-Identifier: MIT
#include "platform/common/file_text.h"

#include <cstring>
#include <memory>
#include <utility>

#include "platform/read_file.h"

namespace velmora {

bool FileTextWriter::make_room(std::size_t room) {
  auto* data = static_cast<char*>(allocate_pages(room));
  if (data == nullptr) return false;
  if (text_->data_ != nullptr) std::memcpy(data, text_->data_, text_->size_);
  // reset() frees the old pages and zeroes the size, so the bytes are copied and the size set
  // aside before it.
  const std::size_t size = text_->size_;
  text_->reset();
  text_->data_ = data;
  text_->size_ = size;
  text_->room_ = room;
  return true;
}

void FileText::reset() {
  // Pages go back by the room they were taken with, not by the bytes in use.
  if (data_ != nullptr) free_pages(data_, room_);
  data_ = nullptr;
  size_ = 0;
  room_ = 0;
}

void FileText::swap(FileText& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(room_, other.room_);
}

bool file_holds(const ReadSome& read, const char* bytes, std::size_t size) {
  constexpr std::size_t kPiece = std::size_t{64} * 1024;
  const std::unique_ptr<char[]> piece(new char[kPiece]);
  std::size_t offset = 0;
  for (;;) {
    // One byte more than is left, to see the end come where it should.
    const std::size_t room =
        size - offset < kPiece ? size - offset + 1 : kPiece;
    const std::int64_t got = read(piece.get(), room);
    if (got < 0) return false;
    if (got == 0) return offset == size;
    const auto count = static_cast<std::size_t>(got);
    // The count is checked first: a longer file can fill the extra byte, and comparing that many
    // would run past `bytes`.
    if (count > size - offset ||
        std::memcmp(piece.get(), bytes + offset, count) != 0) {
      return false;
    }
    offset += count;
  }
}

bool read_to_end(const ReadSome& read, std::size_t expected,
                 std::size_t padding, FileText* text) {
  text->reset();
  FileTextWriter writer(text);
  // One byte of room beyond the size lets the read that meets the end do so
  // without growing the text.
  if (!writer.make_room(expected + 1 + padding)) return false;
  for (;;) {
    // Growing here keeps the read below from asking for 0 bytes, whose 0 would pass for the end.
    // With 10 expected and padding 4, the room is 15 and the first read asks for 11; if all come,
    // 4 are left and the room becomes 30.
    if (writer.left() <= padding &&
        !writer.make_room((text->size() + padding) * 2)) {
      text->reset();
      return false;
    }
    const std::int64_t got = read(writer.end(), writer.left() - padding);
    if (got < 0) {
      text->reset();
      return false;
    }
    if (got == 0) break;
    writer.add(static_cast<std::size_t>(got));
  }
  // Every read stopped `padding` bytes short of the room, so these fit and are still zero.
  writer.add(padding);
  return true;
}

}  // namespace velmora
