// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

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

// The stream's buffer, and what one read of the pipe moves at most.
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

// A file of this run's own beside the file at `beside` (the utility's
// only directory), hidden, kept in memory by the system as far as it can
// and gone when its handle is closed, however the run ends; `room` bytes of
// the disk set aside for it where the system can, so that the print does
// not run out of room where the file itself would not. INVALID_HANDLE_VALUE
// when it cannot be made.
HANDLE open_scratch_file(const char* beside, std::size_t room) {
  if (beside == nullptr) return INVALID_HANDLE_VALUE;
  const std::wstring path = widen(beside);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  // The directory as the path names it, with its separator: none for a file
  // in the current directory, a drive's for one in a drive's current one.
  const std::size_t slash = path.find_last_of(L"\\/");
  std::wstring directory;
  if (slash != std::wstring::npos) {
    directory = path.substr(0, slash + 1);
  } else if (path.size() > 1 && path[1] == L':') {
    directory = path.substr(0, 2);
  }
  static unsigned counter = 0;
  const std::wstring name = directory + L".velmora-print-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64()) + L"-" +
                            std::to_wstring(++counter);
  UniqueHandle file(
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                  nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
                      FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_SEQUENTIAL_SCAN,
                  nullptr));
  if (!file.valid()) return INVALID_HANDLE_VALUE;
  // The room set aside without moving the end: appending is what a file
  // system does fastest. Where the call is not had (wine), the print goes
  // on without it, and a write that finds the disk full fails the print;
  // where the disk is too full already, the pipe takes the print.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(room);
  if (room > static_cast<std::size_t>(INT64_MAX) ||
      (SetFileInformationByHandle(file.get(), FileAllocationInfo, &allocation,
                                  sizeof allocation) == 0 &&
       GetLastError() == ERROR_DISK_FULL)) {
    return INVALID_HANDLE_VALUE;
  }
  return file.release();
}

}  // namespace

// Where the print goes on its way into memory: a scratch file, or a pipe
// whose other end a thread reads into memory as it comes.
struct CaptureStream::Sink {
  FileText pages;
  // The scratch file, owned by the stream's descriptor once it has one.
  HANDLE scratch = INVALID_HANDLE_VALUE;
  int fd = -1;  // the pipe's reading end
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
    FileTextWriter writer(&pages);
    for (;;) {
      if (writer.left() <= 1 && !writer.make_room(pages.room() * 2 + 4096)) {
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

  // The `size` bytes written to the scratch file, into the pages.
  bool read_scratch(std::size_t size) {
    FileTextWriter writer(&pages);
    if (size >= SIZE_MAX ||
        (writer.left() <= size && !writer.make_room(size + 1)))
      return false;
    std::size_t offset = 0;
    while (offset < size) {
      const std::int64_t got =
          read_some_at(scratch, writer.end(), size - offset, offset);
      if (got <= 0) return false;
      writer.add(static_cast<std::size_t>(got));
      offset += static_cast<std::size_t>(got);
    }
    return true;
  }

  // Ends the stream (and so the scratch file) and waits for the reader; the
  // bytes stay here.
  bool close_and_gather(FILE* stream) {
    if (capturing == stream) capturing = nullptr;
    const bool closed = std::fclose(stream) == 0;
    if (reader.valid()) WaitForSingleObject(reader.get(), INFINITE);
    return closed;
  }
};

// A stream on memory does not exist here. The print goes into a scratch
// file beside the file it is for, or where that cannot be made into a
// pipe; nothing needs another directory (the user's temporary one) to
// exist or have room. Both are in binary mode, and the line ends of a file
// written in text mode are made once at the end. The stream's characters
// fill its buffer and go out a buffer at a time (__wrap_fputc below).
CaptureStream::CaptureStream(std::size_t room, const char* beside) {
  if (room >= SIZE_MAX) return;
  auto* gathered = new (std::nothrow) Sink;
  if (gathered == nullptr) return;
  // And our zero.
  if (!FileTextWriter(&gathered->pages).make_room(room + 1)) {
    delete gathered;
    return;
  }
  gathered->scratch = open_scratch_file(beside, room);
  if (gathered->scratch != INVALID_HANDLE_VALUE) {
    const int fd = _open_osfhandle(
        reinterpret_cast<intptr_t>(gathered->scratch), _O_BINARY);
    stream_ = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (stream_ == nullptr) {
      if (fd >= 0) {
        _close(fd);
      } else {
        CloseHandle(gathered->scratch);
      }
      delete gathered;
      return;
    }
  } else {
    int ends[2];
    if (_pipe(ends, static_cast<unsigned>(kChunk), _O_BINARY | _O_NOINHERIT) !=
        0) {
      delete gathered;
      return;
    }
    gathered->fd = ends[0];
    stream_ = _fdopen(ends[1], "wb");
    if (stream_ == nullptr) {
      _close(ends[1]);
      _close(ends[0]);
      delete gathered;
      return;
    }
    const HANDLE thread =
        CreateThread(nullptr, 0, &Sink::read_in, gathered, 0, nullptr);
    if (thread != nullptr) gathered->reader.reset(thread);
    if (thread == nullptr) {
      std::fclose(stream_);
      stream_ = nullptr;
      _close(ends[0]);
      delete gathered;
      return;
    }
  }
  // The C library's own buffer, freed when the stream is closed; without
  // it the stream keeps a small one, which is slower but as right.
  std::setvbuf(stream_, nullptr, _IOFBF, kChunk);
  sink_ = gathered;
  capturing = stream_;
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
  bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  if (written && gathered->scratch != INVALID_HANDLE_VALUE) {
    const std::int64_t size = _ftelli64(stream);
    written =
        size >= 0 && gathered->read_scratch(static_cast<std::size_t>(size));
  }
  const bool closed = gathered->close_and_gather(stream);
  if (!written || !closed || gathered->failed ||
      !end_lines_in_cr_lf(&gathered->pages)) {
    return CaptureOutcome::kFailed;
  }
  const std::size_t size = gathered->pages.size();
  bytes->text_.swap(gathered->pages);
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
