// SPDX-License-Identifier: MIT
#include "xml/tree_hash.h"

namespace velmora {

void TreeHash::mix(unsigned char byte) {
  value_ = (value_ ^ byte) * 1099511628211ull;  // FNV-1a
}

void TreeHash::element(int depth, const char* name, std::size_t length) {
  mix('<');
  for (int shift = 0; shift < 32; shift += 8) {
    mix(static_cast<unsigned char>(static_cast<unsigned>(depth) >> shift));
  }
  for (std::size_t i = 0; i < length; ++i)
    mix(static_cast<unsigned char>(name[i]));
}

void TreeHash::attribute(const char* name, std::size_t length) {
  part('=', name, length);
}

void TreeHash::part(char kind, const char* text, std::size_t length) {
  mix(static_cast<unsigned char>(kind));
  for (std::size_t i = 0; i < length; ++i)
    mix(static_cast<unsigned char>(text[i]));
  // The length ends the part, so that no two sequences of parts run together.
  for (int shift = 0; shift < 64; shift += 8) {
    mix(static_cast<unsigned char>(static_cast<std::uint64_t>(length) >>
                                   shift));
  }
}

}  // namespace velmora
