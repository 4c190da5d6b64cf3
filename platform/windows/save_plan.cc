// SPDX-License-Identifier: MIT
#include "platform/save_plan.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/save_tag.h"
#include "platform/read_file.h"
#include "platform/windows/io.h"
#include "platform/windows/save_facts.h"
#include "platform/windows/wide_text.h"

namespace velmora {
namespace {

// Whether a new file renamed over the one open at `original` leaves nothing
// of it behind that the new file is not given: named streams, compression,
// encryption or sparseness. Where it would, the file is rewritten in place
// instead. (An object ID is not asked for: wine makes one up for every
// file.)
bool nothing_a_new_file_loses(HANDLE original) {
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(original, FileBasicInfo, &basic,
                                   sizeof basic) == 0 ||
      (basic.FileAttributes &
       (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED |
        FILE_ATTRIBUTE_SPARSE_FILE)) != 0) {
    return false;
  }
  // Room for the unnamed stream and more: a second entry is a named one. A
  // file system that cannot list streams has none.
  std::vector<std::uint64_t> streams(512);
  if (GetFileInformationByHandleEx(original, FileStreamInfo, streams.data(),
                                   static_cast<DWORD>(streams.size() * 8)) !=
      0) {
    const auto* first =
        reinterpret_cast<const FILE_STREAM_INFO*>(streams.data());
    return first->NextEntryOffset == 0;
  }
  return GetLastError() != ERROR_MORE_DATA;
}

}  // namespace

SaveFacts read_save_facts(HANDLE file) {
  SaveFacts facts;
  HandleInfo info;
  if (!describe(file, &info)) return facts;
  facts.regular =
      info.disk_file && (info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  facts.takes_writes = (info.attributes & FILE_ATTRIBUTE_READONLY) == 0;
  facts.links = info.links;
  facts.attributes_kept = nothing_a_new_file_loses(file);
  return facts;
}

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
  plan.facts = read_save_facts(file.get());
  plan.choice = choose_save(plan.facts);
  return plan;
}

bool repair_may_fill_name() { return true; }

bool names_something(const char* path) {
  return path != nullptr && *path != '\0' &&
         GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> files_left_beside(const char* path) {
  std::vector<std::string> names;
  if (path == nullptr || *path == '\0') return names;
  const std::wstring wide = widen(path);
  const std::size_t slash = wide.find_last_of(L"\\/");
  const std::wstring folder =
      slash == std::wstring::npos ? std::wstring() : wide.substr(0, slash + 1);
  const std::wstring name =
      slash == std::wstring::npos ? wide : wide.substr(slash + 1);
  // A save's new file records a hash of the file's name after the prefix.
  const std::wstring pattern =
      folder + L".velmora-" + widen(hex16(hash_name(name)).c_str()) + L"-*";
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
