// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "platform/capture_stream.h"
#include "platform/common/file_text.h"
#include "platform/windows/io.h"

namespace velmora {

// What the reading end of the stream gathers: everything written, in
// memory that grows only when the room asked for was too small.
struct CaptureStream::Sink {
  int fd = -1;
  FileText pages;
  bool failed = false;
  std::thread reader;

  void read_to_end() {
    FileTextWriter writer(&pages);
    for (;;) {
      if (writer.left() <= 1 && !writer.make_room(pages.room() * 2 + 4096)) {
        failed = true;
        break;
      }
      const std::size_t want = writer.left() - 1;
      const int got =
          _read(fd, writer.end(), static_cast<unsigned>(count_for(want)));
      if (got < 0) failed = true;
      if (got <= 0) break;
      writer.add(static_cast<std::size_t>(got));
    }
    _close(fd);
    fd = -1;
  }

  // Ends the stream and waits for the reader; the bytes stay here.
  bool close_and_gather(FILE* stream) {
    const bool closed = std::fclose(stream) == 0;
    reader.join();
    return closed;
  }
};

// The C library's text mode is what gives a print the platform's line
// ends, and it is had only on a descriptor: a stream on memory does not
// exist here. The print goes into a pipe in text mode, whose other end a
// thread reads into memory as it comes; nothing touches a disk, and no
// directory (the user's temporary one) needs to exist or have room.
CaptureStream::CaptureStream(std::size_t room, FileText* spent) {
  int ends[2];
  if (_pipe(ends, 64 * 1024, _O_TEXT | _O_NOINHERIT) != 0) return;
  // Read as it was written: the CR LF that the text mode made stay.
  _setmode(ends[0], _O_BINARY);
  auto* gathered = new (std::nothrow) Sink;
  if (gathered == nullptr) {
    _close(ends[0]);
    _close(ends[1]);
    return;
  }
  gathered->fd = ends[0];
  // And our zero.
  const bool room_made =
      room < SIZE_MAX && take_room(&gathered->pages, spent, room + 1);
  stream_ = room_made ? _fdopen(ends[1], "wt") : nullptr;
  if (stream_ == nullptr) {
    _close(ends[1]);
    _close(ends[0]);
    delete gathered;
    return;
  }
  try {
    gathered->reader = std::thread([gathered] { gathered->read_to_end(); });
  } catch (const std::exception&) {
    std::fclose(stream_);
    stream_ = nullptr;
    _close(ends[0]);
    delete gathered;
    return;
  }
  sink_ = gathered;
}

CaptureStream::~CaptureStream() {
  Sink* const gathered = sink_;
  if (stream_ != nullptr && gathered != nullptr) {
    gathered->close_and_gather(stream_);
  }
  delete gathered;
}

CaptureOutcome CaptureStream::finish(CapturedBytes* bytes) {
  bytes->reset();
  Sink* const gathered = sink_;
  if (stream_ == nullptr || gathered == nullptr) return CaptureOutcome::kFailed;
  FILE* const stream = stream_;
  stream_ = nullptr;
  const bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  const bool closed = gathered->close_and_gather(stream);
  if (!written || !closed || gathered->failed) return CaptureOutcome::kFailed;
  const std::size_t size = gathered->pages.size();
  gathered->pages.data()[size] = '\0';
  bytes->text_.swap(gathered->pages);
  bytes->size_ = size;
  return CaptureOutcome::kDone;
}

}  // namespace velmora
