// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_OWN_NAMES_H_
#define VELMORA_PLATFORM_COMMON_OWN_NAMES_H_

// The names of every file a run makes beside the file it saves, written
// once; each half makes, finds and removes the files.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

/// The piece that every file a run makes beside the file named `name`
/// begins with, in the directory that `directory_token` tells:
/// ".velmora-NAME-TOKEN-", where a name too long to leave the whole within
/// 255 bytes is "#" and its digest instead, and a name that begins with
/// "#" takes a second: no name's form is another's.
std::string own_prefix(const std::string& name,
                       const std::string& directory_token);

/// A short text for the directory `inode` of the file system `file_system`.
std::string directory_token(const std::string& file_system,
                            std::uint64_t inode);

/// How many letters follow the prefix.
constexpr std::size_t kNameLetters = 6;

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_OWN_NAMES_H_
