// SPDX-License-Identifier: MIT
#include "config/group_name_check.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <string>

#include "testing/temp_folder.h"
#include "xml/document_loader.h"

namespace velmora {
namespace {

// Fills a registry of its own from XML text and lists it into a buffer of exactly the size that
// the name check uses.
class GroupNameList : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  void load(const std::string& xml) {
    TiXmlDocument document;
    document.Parse(xml.c_str());
    ASSERT_EQ(zeph_parse_cloud(&document, registry_), 0) << xml;
  }

  // A registry whose list is `length` characters: "Default" and one group.
  void load_list_of_length(std::size_t length) {
    // "Default" and the comma take 8 characters, so a length of 2047 needs a name of 2039.
    // `length` must be at least 8, or the unsigned subtraction wraps around.
    load("<NQ_CLOUD><SERVER_GROUP Name='" + std::string(length - 8, 'g') +
         "'/></NQ_CLOUD>");
  }

  GroupRegistry registry_;
  // Starts out uninitialised, so tests that look at untouched or zeroed bytes fill it first.
  char buffer_[GROUP_LIST_CAPACITY];
};

TEST_F(GroupNameList, JoinsTheKeysInOrderWithCommasAndZeroesTheRest) {
  load(
      "<NQ_CLOUD><SERVER_GROUP Name='beta'/><SERVER_GROUP Name='a,b'/>"
      "<SERVER_GROUP Name='alpha'/></NQ_CLOUD>");
  std::memset(buffer_, 'x', sizeof buffer_);
  std::uint32_t length = 0;
  ASSERT_EQ(list_group_names(registry_, buffer_, sizeof buffer_, &length), 0);
  // A comma within a name is not escaped: four keys read like five here. "a,b" precedes "alpha"
  // because a comma sorts before letters.
  EXPECT_STREQ(buffer_, "Default,a,b,alpha,beta");
  EXPECT_EQ(length, std::strlen("Default,a,b,alpha,beta"));
  // Starts at the terminating zero byte and runs to the end, since the whole capacity is zeroed
  // and not just the part in use.
  for (std::size_t i = length; i < sizeof buffer_; ++i)
    ASSERT_EQ(buffer_[i], '\0') << i;
}

TEST_F(GroupNameList, AnEmptyKeyAddsOnlyItsComma) {
  load("<NQ_CLOUD><SERVER_GROUP Name=''/><SERVER_GROUP Name='a'/></NQ_CLOUD>");
  std::uint32_t length = 0;
  ASSERT_EQ(list_group_names(registry_, buffer_, sizeof buffer_, &length), 0);
  // The empty key sorts first, so the list opens with the comma that follows it.
  EXPECT_STREQ(buffer_, ",Default,a");
}

TEST_F(GroupNameList, WithoutABufferOrCapacityNothingIsTouched) {
  // An arbitrary starting value that would show any write to the length.
  std::uint32_t length = 77;
  EXPECT_EQ(list_group_names(registry_, nullptr, 10, &length), 2);
  EXPECT_EQ(length, 77u);
  buffer_[0] = 'x';
  EXPECT_EQ(list_group_names(registry_, buffer_, 0, &length), 2);
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(buffer_[0], 'x');
}

TEST_F(GroupNameList, AnEmptyRegistryGivesTheEmptyList) {
  std::memset(buffer_, 'x', sizeof buffer_);
  std::uint32_t length = 77;
  // An empty registry is no error for the listing itself; only the name check turns an empty list
  // into a code of its own, 3.
  EXPECT_EQ(list_group_names(registry_, buffer_, sizeof buffer_, &length), 0);
  EXPECT_EQ(length, 0u);
  for (char byte : buffer_) ASSERT_EQ(byte, '\0');
}

TEST_F(GroupNameList, AListOf2047CharactersFits) {
  // With its zero byte this list fills the 2048 bytes completely.
  load_list_of_length(2047);
  std::uint32_t length = 0;
  ASSERT_EQ(list_group_names(registry_, buffer_, sizeof buffer_, &length), 0);
  EXPECT_EQ(length, 2047u);
  EXPECT_EQ(std::strlen(buffer_), 2047u);
}

TEST_F(GroupNameList, ALongerListLeavesTheBufferButTellsItsFullLength) {
  // 2048 is the first length that fails, as its zero byte would need one byte more than the buffer
  // has.
  for (std::size_t size : {2048u, 5000u}) {
    registry_ = GroupRegistry();
    load_list_of_length(size);
    std::memset(buffer_, 'x', sizeof buffer_);
    std::uint32_t length = 0;
    EXPECT_EQ(list_group_names(registry_, buffer_, sizeof buffer_, &length), 2);
    EXPECT_EQ(length, size);
    for (char byte : buffer_) ASSERT_EQ(byte, 'x');
  }
}

// A name stored twice is one key: it counts once towards the list's length,
// however the registry was filled and whatever was read from it first.
TEST_F(GroupNameList, ANameStoredTwiceCountsOnce) {
  // "Default", a comma and 2039 bytes of one name: 2047 characters.
  const std::string name(2039, 'g');
  // The flagged first group sets the alias and the second only replaces the value under the same
  // key. Counted twice, the name would bring the list to 4087 characters, and it would no longer
  // fit.
  load("<NQ_CLOUD><SERVER_GROUP Name='" + name +
       "' Default='1'/><SERVER_GROUP Name='" + name + "'/></NQ_CLOUD>");
  std::uint32_t length = 0;
  ASSERT_EQ(list_group_names(registry_, buffer_, sizeof buffer_, &length), 0);
  EXPECT_EQ(length, 2047u);
}

// The check of a file, by its path and on its tree once loaded: the same
// verdict, the loader's 2 first.
TEST(GroupNameCheck, AcceptsExactlyTheNameOfALoadedGroup) {
  const std::string one = "<NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>";
  // 8 + 2040 = 2048 characters, one too many. The name does exist in that row, so the 2 comes from
  // the list's length.
  const std::string long_list = "<NQ_CLOUD><SERVER_GROUP Name='" +
                                std::string(2040, 'g') + "'/></NQ_CLOUD>";
  struct Case {
    const char* label;
    const char* xml;  // null: no file
    const char* name;
    int expected;
  };
  // With "a" as the only group, the key "Default" is present but leads to a group of another name,
  // so it is refused. It is accepted once a group really bears it.
  const Case cases[] = {
      {"no file", nullptr, "a", 2},
      {"not XML", "not XML <", "a", 2},
      {"no group", "<NQ_CLOUD/>", "a", 2},
      {"the group's name", one.c_str(), "a", 0},
      {"another name", one.c_str(), "b", 2},
      {"the alias alone", one.c_str(), "Default", 2},
      {"a group named as the alias",
       "<NQ_CLOUD><SERVER_GROUP Name='Default'/></NQ_CLOUD>", "Default", 0},
      {"a list of 2048 characters", long_list.c_str(), "a", 2},
  };
  const TempFolder temp;
  for (const Case& c : cases) {
    const std::string path = c.xml == nullptr ? temp.file("missing.xml")
                                              : temp.write("cloud.xml", c.xml);
    // Each way of checking gets a fresh registry, so neither verdict can rest on groups that
    // another load left behind.
    GroupRegistry by_path;
    EXPECT_EQ(check_group_name_in(by_path, path.c_str(), c.name), c.expected)
        << c.label;
    TiXmlDocument document;
    // Without a loaded tree there is nothing for the second form to check, so such a row ends with
    // the verdict by path.
    if (load_document(document, path.c_str()) != LoadOutcome::kLoaded) {
      continue;
    }
    GroupRegistry by_tree;
    EXPECT_EQ(check_group_name_in(by_tree, document, c.name), c.expected)
        << c.label;
  }
}

}  // namespace
}  // namespace velmora
