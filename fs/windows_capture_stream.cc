// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fs/capture_stream.h"
#include "fs/windows_io.h"

namespace velmora {
namespace {

// A file of the user's temporary folder that nobody else may open and that
// goes when it is closed; marked temporary, so it seldom reaches the disk.
HANDLE make_scratch_file() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return INVALID_HANDLE_VALUE;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = std::wstring(folder) + L"velmora-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()) + L"-" +
                              std::to_wstring(++counter) + L".tmp";
    const HANDLE file = CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

void CapturedBytes::reset() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

// The C library's text mode is what gives a print the platform's line
// ends, and it is had only on a file: a stream on memory does not exist
// here. The print goes to a scratch file and is read back whole, so the
// room asked for is never too small.
CaptureStream::CaptureStream(std::size_t room) : room_(room) {
  const HANDLE file = make_scratch_file();
  if (file == INVALID_HANDLE_VALUE) return;
  const int fd =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDWR | _O_TEXT);
  if (fd < 0) {
    CloseHandle(file);
    return;
  }
  stream_ = _fdopen(fd, "w+t");
  if (stream_ == nullptr) _close(fd);
}

CaptureStream::~CaptureStream() {
  if (stream_ != nullptr) std::fclose(stream_);
}

CaptureOutcome CaptureStream::finish(CapturedBytes* bytes) {
  bytes->reset();
  if (stream_ == nullptr) return CaptureOutcome::kFailed;
  FILE* const stream = stream_;
  stream_ = nullptr;
  const bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  // The C library hands its handles out as integers.
  const auto file =
      reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
          _get_osfhandle(_fileno(stream)));
  LARGE_INTEGER size{};
  char* data = nullptr;
  bool read = false;
  if (written && GetFileSizeEx(file, &size) != 0 && size.QuadPart >= 0 &&
      static_cast<std::uint64_t>(size.QuadPart) < SIZE_MAX / 2) {
    const auto count = static_cast<std::size_t>(size.QuadPart);
    data = static_cast<char*>(std::malloc(count + 1));
    std::size_t done = 0;
    while (data != nullptr && done < count) {
      const std::int64_t got = read_at(file, data + done, count - done, done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    read = data != nullptr && done == count;
    if (read) {
      data[count] = '\0';
      bytes->data_ = data;
      bytes->size_ = count;
    }
  }
  // The scratch file goes with the stream.
  const bool closed = std::fclose(stream) == 0;
  if (!read || !closed) {
    bytes->reset();
    if (!read) std::free(data);
    return CaptureOutcome::kFailed;
  }
  return CaptureOutcome::kDone;
}

}  // namespace velmora
