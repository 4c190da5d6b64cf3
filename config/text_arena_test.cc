// SPDX-License-Identifier: MIT
#include "config/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// Sizes on both sides of a text that gets a block of its own, and of a text
// that no longer fits what is left of the current block.
TEST(TextArena, EveryTextKeepsItsBytesWhateverItsSizeAndWhatFollows) {
  const std::size_t sizes[] = {0,     1,     100,   16383, 16384,  16385,
                               40000, 65535, 65536, 65537, 200000, 7};
  TextArena arena;
  std::vector<std::string> expected;
  std::vector<const char*> copies;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t size : sizes) {
      std::string text(size, static_cast<char>('a' + expected.size() % 26));
      copies.push_back(arena.copy(text.c_str()));
      expected.push_back(std::move(text));
    }
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(copies[i], expected[i]) << "text " << i;
  }
}

}  // namespace
}  // namespace velmora
