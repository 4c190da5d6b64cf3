// SPDX-License-Identifier: MIT
#include "config/group_name_check.h"

#include <cstring>
#include <limits>

namespace velmora {
namespace {

// The check's verdict on the groups loaded into `registry`.
ResultCode check_loaded_name(const GroupRegistry& registry, const char* name) {
  char list[GROUP_LIST_CAPACITY] = {};
  std::uint32_t list_length = GROUP_LIST_CAPACITY;
  const ResultCode listed =
      list_group_names(registry, list, list_length, &list_length);
  if (listed != kResultOk) return listed;
  if (list[0] == '\0') return kResultEmptyList;
  return names_a_group(registry, name) ? kResultOk : kResultRefused;
}

}  // namespace

// A key is a group's name, except the alias "Default" when no group of
// that name exists: then the key is the alias text itself and its value
// bears another name.
bool names_a_group(const GroupRegistry& registry, const char* name) {
  const auto* entry = registry.find(name);
  if (entry == nullptr) return false;
  if (std::strcmp(name, kDefaultAlias) != 0) return true;
  return std::strcmp(entry->value->name, kDefaultAlias) == 0 ||
         entry->key != kDefaultAlias;
}

ResultCode list_group_names(const GroupRegistry& registry, char* buffer,
                            std::uint32_t capacity, std::uint32_t* length) {
  if (buffer == nullptr || capacity == 0) return kResultRefused;
  // The length is known before the text is built, so a list that cannot fit
  // is never built at all.
  std::size_t full = registry.empty() ? 0 : registry.size() - 1;  // commas
  for (const auto& entry : registry) full += std::strlen(entry.key);
  constexpr std::size_t kMostCountable =
      std::numeric_limits<std::uint32_t>::max();
  *length =
      static_cast<std::uint32_t>(full < kMostCountable ? full : kMostCountable);
  if (full >= capacity) return kResultRefused;

  std::memset(buffer, 0, capacity);
  char* out = buffer;
  for (const auto& entry : registry) {
    if (&entry != registry.begin()) *out++ = ',';
    const std::size_t size = std::strlen(entry.key);
    std::memcpy(out, entry.key, size);
    out += size;
  }
  return kResultOk;
}

ResultCode check_group_name_in(GroupRegistry& registry, const char* path,
                               const char* name) {
  const ResultCode loaded = load_groups(path, registry);
  if (loaded != kResultOk) return loaded;
  return check_loaded_name(registry, name);
}

ResultCode check_group_name_in(GroupRegistry& registry,
                               const TiXmlNode& document, const char* name) {
  const ResultCode parsed = parse_groups(document, registry);
  if (parsed != kResultOk) return parsed;
  return check_loaded_name(registry, name);
}

}  // namespace velmora

ResultCode zeph_list_group_names(char* buffer, std::uint32_t capacity,
                                 std::uint32_t* length) {
  return velmora::list_group_names(velmora::process_registry(), buffer,
                                   capacity, length);
}

ResultCode check_group_name(const char* path, const char* name) {
  return velmora::check_group_name_in(velmora::process_registry(), path, name);
}
