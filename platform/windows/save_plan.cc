// SPDX-License-Identifier: MIT
#include "platform/save_plan.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/read_file.h"
#include "platform/windows/io.h"
#include "platform/windows/wide_text.h"

namespace velmora {

SavePlan plan_save(const char* path) {
  SavePlan plan;
  if (path == nullptr || *path == '\0') return plan;
  const std::wstring wide = widen(path);
  // Opened for reading alone, sharing everything: nobody's open is
  // refused for it.
  const UniqueHandle file(open_shared(wide, GENERIC_READ));
  HandleInfo info;
  if (!file.valid() || !describe(file.get(), &info)) {
    plan.unreadable = GetLastError() == ERROR_ACCESS_DENIED ||
                      GetLastError() == ERROR_SHARING_VIOLATION;
    return plan;
  }
  plan.opened = true;
  plan.facts.regular =
      info.disk_file && (info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  plan.facts.takes_writes = (info.attributes & FILE_ATTRIBUTE_READONLY) == 0;
  plan.facts.links = info.links;
  // What only ReplaceFileW would carry over is rewritten in place.
  constexpr DWORD kNotCarried = FILE_ATTRIBUTE_COMPRESSED |
                                FILE_ATTRIBUTE_ENCRYPTED |
                                FILE_ATTRIBUTE_SPARSE_FILE;
  if ((info.attributes & kNotCarried) != 0) plan.facts.attributes_kept = false;
  plan.choice = choose_save(plan.facts);
  return plan;
}

bool names_something(const char* path) {
  return path != nullptr && *path != '\0' &&
         GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> files_left_beside(const char* path) {
  std::vector<std::string> names;
  if (path == nullptr || *path == '\0') return names;
  std::wstring pattern = widen(path);
  const std::size_t slash = pattern.find_last_of(L"\\/");
  pattern = (slash == std::wstring::npos ? std::wstring()
                                         : pattern.substr(0, slash + 1)) +
            L".velmora-*";
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(narrow(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

}  // namespace velmora
