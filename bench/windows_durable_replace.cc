// SPDX-License-Identifier: MIT
// The Windows start-up baseline: the least that replacing a small file
// durably takes, with nothing but the system's own DLLs to load. Read the
// file, write a new file beside it, flush it, move it over the file.
//
//   windows_durable_replace.exe FILE

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  static char bytes[1 << 20];
  const std::wstring path = argv[1];
  HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return 1;
  DWORD size = 0;
  const BOOL read = ReadFile(in, bytes, sizeof bytes, &size, nullptr);
  CloseHandle(in);
  if (read == 0) return 1;
  const std::wstring temporary = path + L".new";
  HANDLE out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok = WriteFile(out, bytes, size, &written, nullptr) != 0 &&
                  written == size && FlushFileBuffers(out) != 0;
  CloseHandle(out);
  if (!ok ||
      MoveFileExW(temporary.c_str(), path.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    DeleteFileW(temporary.c_str());
    return 1;
  }
  return 0;
}
