// SPDX-License-Identifier: MIT
#include "config/name_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

struct Record {
  int id;
};

// Whatever is read first, the map answers as an ordered map would: one
// entry a name, the key text stored first, the value stored last.
TEST(NameMap, AnyFirstReadSeesOneEntryANameInOrder) {
  Record one{1};
  Record two{2};
  Record three{3};
  const char first_b[] = "b";
  const char later_b[] = "b";
  for (int first_read = 0; first_read < 4; ++first_read) {
    NameMap<Record> map;
    map.store(first_b, &one);
    map.store("a", &two);
    map.store(later_b, &three);
    switch (first_read) {
      case 0: {
        const auto* entry = map.find("b");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->value->id, 3);
        EXPECT_EQ(entry->key, first_b);
        break;
      }
      case 1:
        EXPECT_EQ(map.size(), 2u);
        break;
      case 2:
        EXPECT_STREQ(map.begin()->key, "a");
        break;
      case 3: {
        const auto* end = map.end();
        const auto* begin = map.begin();
        EXPECT_EQ(end - begin, 2);
        break;
      }
    }
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.emplace_back(entry.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"})) << first_read;
    EXPECT_EQ(map.find("b")->value->id, 3);
    EXPECT_EQ(map.find("c"), nullptr);
  }
}

}  // namespace
}  // namespace velmora
