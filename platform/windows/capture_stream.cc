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
#include "platform/windows/io.h"

namespace velmora {

// What the reading end of the stream gathers: everything written, in
// memory that grows only when the room asked for was too small.
struct CaptureStream::Sink {
  int fd = -1;
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t room = 0;
  bool failed = false;
  std::thread reader;

  void read_to_end() {
    for (;;) {
      if (size + 1 >= room) {
        const std::size_t grown = room * 2 + 4096;
        auto* bigger = static_cast<char*>(std::realloc(data, grown));
        if (bigger == nullptr) {
          failed = true;
          break;
        }
        data = bigger;
        room = grown;
      }
      const std::size_t want = room - 1 - size;
      const int got =
          _read(fd, data + size, static_cast<unsigned>(count_for(want)));
      if (got < 0) failed = true;
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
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
// folder (the user's temporary one) needs to exist or have room.
CaptureStream::CaptureStream(std::size_t room) {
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
  gathered->room = room + 1;
  gathered->data = static_cast<char*>(std::malloc(gathered->room));
  stream_ = gathered->data != nullptr ? _fdopen(ends[1], "wt") : nullptr;
  if (stream_ == nullptr) {
    _close(ends[1]);
    _close(ends[0]);
    std::free(gathered->data);
    delete gathered;
    return;
  }
  try {
    gathered->reader = std::thread([gathered] { gathered->read_to_end(); });
  } catch (const std::exception&) {
    std::fclose(stream_);
    stream_ = nullptr;
    _close(ends[0]);
    std::free(gathered->data);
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
  if (gathered != nullptr) {
    std::free(gathered->data);
    delete gathered;
  }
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
  gathered->data[gathered->size] = '\0';
  bytes->data_ = gathered->data;
  bytes->size_ = gathered->size;
  gathered->data = nullptr;
  return CaptureOutcome::kDone;
}

}  // namespace velmora
