// SPDX-License-Identifier: MIT
#ifndef VELMORA_CONFIG_GROUP_NAME_CHECK_H_
#define VELMORA_CONFIG_GROUP_NAME_CHECK_H_

// check_group_name, zeph_list_group_names and GROUP_LIST_CAPACITY are part
// of the utility's fixed interface, hence at global scope.

#include <cstdint>

#include "config/group_registry.h"
#include "config/result_code.h"

/// Size of the group-name list buffer, terminating zero byte included: the
/// longest list it takes is 2047 characters.
inline constexpr std::uint32_t GROUP_LIST_CAPACITY = 2048;

/// Loads the file at `path` into the process-wide registry and accepts `name`
/// when a group that the loader accepted bears exactly that name. The
/// reserved key "Default" counts only when a group is really so named.
/// The loader's code when it fails; 2 when the comma-joined list of keys has
/// 2048 characters or more; 3 when that list is empty; 2 when no group bears
/// `name`; 0 otherwise. `name` must be present and non-empty.
ResultCode check_group_name(const char* path, const char* name);

/// Writes the keys of the process-wide registry, in NameOrder and joined with
/// ",", to `buffer`, which holds `capacity` bytes.
/// 2, touching nothing, when `buffer` is null or `capacity` is 0. Otherwise
/// `*length` gets the list's full length; 2, with `buffer` untouched, when the
/// list and its zero byte do not fit; else 0, with all `capacity` bytes zeroed
/// and the list written from the first.
ResultCode zeph_list_group_names(char* buffer, std::uint32_t capacity,
                                 std::uint32_t* length);

namespace velmora {

/// `check_group_name`, loading into `registry`.
ResultCode check_group_name_in(GroupRegistry& registry, const char* path,
                               const char* name);

/// `check_group_name` on the tree of a file already loaded (see
/// `load_document`), into `registry`.
ResultCode check_group_name_in(GroupRegistry& registry,
                               const TiXmlNode& document, const char* name);

/// Whether a group that the loader accepted into `registry` bears `name`,
/// as the check decides: the key "Default" counts only when a group is so
/// named.
bool names_a_group(const GroupRegistry& registry, const char* name);

/// `zeph_list_group_names` for `registry`.
ResultCode list_group_names(const GroupRegistry& registry, char* buffer,
                            std::uint32_t capacity, std::uint32_t* length);

}  // namespace velmora

#endif  // VELMORA_CONFIG_GROUP_NAME_CHECK_H_
