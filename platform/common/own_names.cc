// SPDX-License-Identifier: MIT
#include "platform/common/own_names.h"

#include <cstring>

#include "platform/common/save_tag.h"

namespace velmora {
namespace {

constexpr std::size_t kLongestName = 255;
constexpr char kDigestMark = '#';

}  // namespace

std::string own_prefix(const std::string& name,
                       const std::string& directory_token) {
  const std::size_t rest =
      std::strlen(".velmora-") + 1 + directory_token.size() + 1 + kNameLetters;
  // A digest begins with a mark that a whole name then never begins with
  // alone (one that does is given a second), so that no real name's form
  // is a long name's.
  const std::string whole = name[0] == kDigestMark ? kDigestMark + name : name;
  const std::string stem =
      whole.size() + rest <= kLongestName
          ? whole
          : kDigestMark + hex16(hash_bytes(name.data(), name.size()));
  return ".velmora-" + stem + "-" + directory_token + "-";
}

std::string directory_token(const std::string& file_system,
                            std::uint64_t inode) {
  std::uint64_t digest = hash_bytes(file_system.data(), file_system.size());
  for (int shift = 0; shift < 64; shift += 8) {
    const char byte = static_cast<char>((inode >> shift) & 0xff);
    digest = hash_bytes(&byte, 1, digest);
  }
  return hex16(digest).substr(0, 8);
}

}  // namespace velmora
