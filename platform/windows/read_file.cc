// SPDX-License-Identifier: MIT
#include <cstdint>
#include <string>

#include "platform/common/file_text.h"
#include "platform/common/read_steps.h"
#include "platform/read_file.h"
#include "platform/windows/io.h"

namespace velmora {

void* allocate_pages(std::size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_pages(void* pages, std::size_t /*size*/) {
  VirtualFree(pages, 0, MEM_RELEASE);
}

namespace {

// Opens the regular file at `path` for reading into `*file`, with its
// version in `*version`.
ReadOutcome open_regular_file(const char* path, UniqueHandle* file,
                              FileVersion* version) {
  const std::wstring wide = widen(path);
  if (wide.empty()) return ReadOutcome::kNotRegularFile;
  // A directory does not open as a file; look first, so that it tells as one.
  const DWORD attributes = attributes_of(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ReadOutcome::kNotRegularFile;
  }
  // Full sharing: the program whose configuration this is may be running.
  file->reset(open_shared(wide, GENERIC_READ));
  if (!file->valid()) return ReadOutcome::kFailed;
  HandleInfo info;
  info.version = version;
  if (!describe(file->get(), &info)) {
    return info.disk_file ? ReadOutcome::kFailed : ReadOutcome::kNotRegularFile;
  }
  if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ReadOutcome::kNotRegularFile;
  }
  if (version->size > SIZE_MAX / 2) return ReadOutcome::kFailed;
  return ReadOutcome::kRead;
}

ReadSome reader(HANDLE handle) {
  return [handle](char* into, std::size_t room) -> std::int64_t {
    DWORD got = 0;
    if (ReadFile(handle, into, count_for(room), &got, nullptr) == 0) {
      return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
  };
}

}  // namespace

ReadOutcome with_regular_file(const char* path, FileVersion* version,
                              const std::function<bool(const ReadSome&)>& use) {
  UniqueHandle file;
  const ReadOutcome opened = open_regular_file(path, &file, version);
  if (opened != ReadOutcome::kRead) return opened;
  return use(reader(file.get())) ? ReadOutcome::kRead : ReadOutcome::kFailed;
}

bool read_all(HANDLE handle, std::size_t expected, std::size_t padding,
              FileText* text) {
  return read_to_end(reader(handle), expected, padding, text);
}

}  // namespace velmora
