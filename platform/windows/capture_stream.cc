// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/capture_stream.h"
#include "platform/common/file_text.h"
#include "platform/windows/io.h"

// The C library's own fputc: the link sends every call of fputc to
// __wrap_fputc below, and this name to the library's (ld's --wrap).
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" int __real_fputc(int c, FILE* stream);
extern "C" int __wrap_fputc(int c, FILE* stream);
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace velmora {

namespace {

// What one read of the pipe moves at most, and what the pipe holds.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// The stream that a capture is printing into, if any; one at a time, as
// the utility runs on one thread.
FILE* capturing = nullptr;

// Every LF of `text` as CR LF, as a stream in text mode writes it, in place
// from the end, and the zero byte after it. False when there is no memory
// for the longer text, which is then as it was.
bool end_lines_in_cr_lf(FileText* text) {
  const std::size_t size = text->size();
  const char* const end = text->data() + size;
  std::size_t feeds = 0;
  for (const char* at = text->data();
       (at = static_cast<const char*>(std::memchr(
            at, '\n', static_cast<std::size_t>(end - at)))) != nullptr;
       ++at) {
    ++feeds;
  }
  FileTextWriter writer(text);
  if (feeds >= SIZE_MAX - size - 1) return false;
  if (writer.left() < feeds + 1 && !writer.make_room(size + feeds + 1)) {
    return false;
  }
  char* from = text->data() + size;
  char* to = from + feeds;
  *to = '\0';
  while (to != from) {
    const char c = *--from;
    *--to = c;
    if (c == '\n') *--to = '\r';
  }
  writer.add(feeds);
  return true;
}

}  // namespace

// A stream on memory does not exist here: the stream's own buffer is the
// print's memory, as large as its room, so that a print that fits never
// leaves it. Its descriptor is a pipe's, in binary mode, which a thread
// reads into memory as it comes: what the C library writes out of the
// buffer (a print that outgrew it) goes there, and the print is that, then
// what the buffer holds. Nothing is written to any disk, and no folder
// needs to exist or have room. The line ends of a file written in text mode
// are made once at the end.
struct CaptureStream::Sink {
  FileText pages;    // the stream's buffer
  FileText spilled;  // what went down the pipe
  int fd = -1;       // the pipe's reading end
  bool failed = false;
  // A thread of the system's, not std::thread, whose state the C++ run-time
  // would free on that thread: the utility's own operator new is for one
  // thread only.
  UniqueHandle reader;

  static DWORD WINAPI read_in(void* sink) {
    static_cast<Sink*>(sink)->read_to_end();
    return 0;
  }

  void read_to_end() {
    FileTextWriter writer(&spilled);
    for (;;) {
      if (writer.left() <= 1 && !writer.make_room(spilled.room() * 2 + 4096)) {
        failed = true;
        break;
      }
      const std::size_t want = writer.left() - 1;
      const int got =
          _read(fd, writer.end(),
                static_cast<unsigned>(want < kChunk ? want : kChunk));
      if (got < 0) failed = true;
      if (got <= 0) break;
      writer.add(static_cast<std::size_t>(got));
    }
    _close(fd);
    fd = -1;
  }

  // Ends the stream, whatever it still holds going out through its
  // descriptor, and waits for the reader; whether that went out.
  bool close(FILE* stream) {
    if (capturing == stream) capturing = nullptr;
    const bool closed = std::fclose(stream) == 0;
    if (reader.valid()) WaitForSingleObject(reader.get(), INFINITE);
    return closed;
  }
};

CaptureStream::CaptureStream(std::size_t room, const char* /*beside*/) {
  if (room >= SIZE_MAX) return;
  // The room is taken at once. The C library's buffer is at least two
  // bytes and at most INT_MAX, the start of the room: a print that outgrows
  // the largest goes on down the pipe.
  const std::size_t wanted = room < 2 ? 2 : room;
  constexpr auto kLargest = static_cast<std::size_t>(INT_MAX);
  const std::size_t buffer = wanted < kLargest ? wanted : kLargest;
  auto* gathered = new (std::nothrow) Sink;
  if (gathered == nullptr) return;
  // And our zero.
  if (!FileTextWriter(&gathered->pages).make_room(wanted + 1)) {
    delete gathered;
    return;
  }
  int ends[2];
  if (_pipe(ends, static_cast<unsigned>(kChunk), _O_BINARY | _O_NOINHERIT) !=
      0) {
    delete gathered;
    return;
  }
  gathered->fd = ends[0];
  FILE* const stream = _fdopen(ends[1], "wb");
  if (stream == nullptr ||
      std::setvbuf(stream, gathered->pages.data(), _IOFBF, buffer) != 0) {
    if (stream != nullptr) {
      std::fclose(stream);
    } else {
      _close(ends[1]);
    }
    _close(ends[0]);
    delete gathered;
    return;
  }
  const HANDLE thread =
      CreateThread(nullptr, 0, &Sink::read_in, gathered, 0, nullptr);
  if (thread == nullptr) {
    std::fclose(stream);
    _close(ends[0]);
    delete gathered;
    return;
  }
  gathered->reader.reset(thread);
  stream_ = stream;
  sink_ = gathered;
  capturing = stream_;
}

CaptureStream::~CaptureStream() {
  Sink* const gathered = sink_;
  if (stream_ != nullptr && gathered != nullptr) gathered->close(stream_);
  delete gathered;
}

CaptureOutcome CaptureStream::finish(CapturedBytes* bytes) {
  bytes->reset();
  Sink* const gathered = sink_;
  if (stream_ == nullptr || gathered == nullptr) return CaptureOutcome::kFailed;
  FILE* const stream = stream_;
  stream_ = nullptr;
  // What the buffer holds: its start to where the next character would go,
  // the field that the library's inline fputc moves.
  const char* const start = gathered->pages.data();
  const std::ptrdiff_t held = stream->_ptr - start;
  const bool written = std::ferror(stream) == 0 && stream->_base == start &&
                       held >= 0 &&
                       static_cast<std::size_t>(held) < gathered->pages.room();
  // The bytes the buffer holds are taken where they are, and the stream is
  // told that it holds none, in the fields that the inline fputc moves, so
  // that closing it writes nothing (wine would hand the whole buffer to its
  // server on its way down the pipe).
  stream->_ptr = stream->_base;
  stream->_cnt = 0;
  const bool closed = gathered->close(stream);
  if (!written || !closed || gathered->failed) return CaptureOutcome::kFailed;
  // What went down the pipe, then what the buffer holds where it is.
  FileText* text = &gathered->spilled;
  const auto tail = static_cast<std::size_t>(held);
  if (gathered->spilled.size() == 0) {
    text = &gathered->pages;
    FileTextWriter(text).add(tail);
  } else {
    FileTextWriter writer(text);
    if (writer.left() <= tail && !writer.make_room(text->size() + tail + 1)) {
      return CaptureOutcome::kFailed;
    }
    std::memcpy(writer.end(), start, tail);
    writer.add(tail);
  }
  if (!end_lines_in_cr_lf(text)) return CaptureOutcome::kFailed;
  const std::size_t size = text->size();
  bytes->text_.swap(*text);
  bytes->size_ = size;
  return CaptureOutcome::kDone;
}

}  // namespace velmora

// TinyXML prints a character at a time, through fputc (its own calls and
// those of the toolchain's printf), and some C libraries' fputc (wine's)
// writes the stream's buffer out at every line end: for the print, a
// system call for each line. A character for the capture's stream goes
// into the stream's buffer in the library's own inline way, as its header
// defines it, which writes the buffer out only when it is full. No other
// thread has that stream; every other stream is the library's.
extern "C" int __wrap_fputc(int c, FILE* stream) {
  if (stream != nullptr && stream == velmora::capturing) {
    return _fputc_nolock(c, stream);
  }
  return __real_fputc(c, stream);
}
