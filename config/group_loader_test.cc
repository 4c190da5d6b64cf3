// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "config/group_registry.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

// Parses XML held in memory into a registry of the test's own, leaving the process-wide one alone.
// Tests that load several documents replace `registry_` between them, since loading adds to what
// is there.
class GroupLoader : public ::testing::Test {
 protected:
  // The document is gone when this returns, so whatever a test reads afterwards must have been
  // copied out of the tree. Malformed XML is reported without ending the test, and the groups are
  // still parsed.
  ResultCode load(const char* xml) {
    TiXmlDocument document;
    document.Parse(xml);
    EXPECT_FALSE(document.Error()) << xml;
    return zeph_parse_cloud(&document, registry_);
  }

  // Keeps the registry's iteration order, so comparing the result checks the sorting as well as
  // the set of keys.
  std::vector<std::string> keys() const {
    std::vector<std::string> found;
    for (const auto& entry : registry_) found.emplace_back(entry.key);
    return found;
  }

  // Null when the key is missing. Tests that dereference the result directly rely on the load
  // having stored that key.
  const ServerGroup* group(const char* key) const {
    const auto* entry = registry_.find(key);
    return entry != nullptr ? entry->value : nullptr;
  }

  // "name=url" for each entry of `map`, in order.
  static std::vector<std::string> listing(const NameMap<ServerEntry>& map) {
    std::vector<std::string> found;
    for (const auto& entry : map) {
      // In a group's maps a key always reads like its record's name. The registry differs, as its
      // "Default" key may lead to a group of another name.
      EXPECT_STREQ(entry.key, entry.value->name);
      found.push_back(std::string(entry.key) + "=" + entry.value->url);
    }
    return found;
  }

  GroupRegistry registry_;
};

struct AliasCase {
  const char* label;
  const char* xml;
  std::vector<std::string> keys;
  const char* alias;  // the name of the group that "Default" names
};

TEST_F(GroupLoader, TheDefaultKeyFollowsTheAliasRules) {
  // Keys sort by byte, capitals before small letters, hence "Alpha", "Default", "alpha", "beta".
  // The smallest key is picked before the alias is added: with "beta" and a group named "Default"
  // that is "Default" itself, but next to "Alpha" it is "Alpha".
  const AliasCase cases[] = {
      {"first of two flagged",
       "<NQ_CLOUD><SERVER_GROUP Name='b' Default='1'/><SERVER_GROUP Name='a' Default='1'/></NQ_CLOUD>",
       {"Default", "a", "b"},
       "b"},
      {"none flagged: the smallest key",
       "<NQ_CLOUD><SERVER_GROUP Name='beta'/><SERVER_GROUP Name='Alpha'/><SERVER_GROUP Name='alpha'/></NQ_CLOUD>",
       {"Alpha", "Default", "alpha", "beta"},
       "Alpha"},
      {"a group named Default, then a flagged one",
       "<NQ_CLOUD><SERVER_GROUP Name='Default'/><SERVER_GROUP Name='x' Default='1'/></NQ_CLOUD>",
       {"Default", "x"},
       "x"},
      {"a flagged group, then one named Default",
       "<NQ_CLOUD><SERVER_GROUP Name='x' Default='1'/><SERVER_GROUP Name='Default'/></NQ_CLOUD>",
       {"Default", "x"},
       "Default"},
      {"Default and Alpha, none flagged",
       "<NQ_CLOUD><SERVER_GROUP Name='Default'/><SERVER_GROUP Name='Alpha'/></NQ_CLOUD>",
       {"Alpha", "Default"},
       "Alpha"},
      {"Default and beta, none flagged",
       "<NQ_CLOUD><SERVER_GROUP Name='beta'/><SERVER_GROUP Name='Default'/></NQ_CLOUD>",
       {"Default", "beta"},
       "Default"},
      {"an empty name is the smallest",
       "<NQ_CLOUD><SERVER_GROUP Name='a'/><SERVER_GROUP Name=''/></NQ_CLOUD>",
       {"", "Default", "a"},
       ""},
      {"bytes from 0x80 sort after ASCII",
       "<NQ_CLOUD><SERVER_GROUP Name='\xC3\xA9t\xC3\xA9'/><SERVER_GROUP Name='zeta'/></NQ_CLOUD>",
       {"Default", "zeta", "\xC3\xA9t\xC3\xA9"},
       "zeta"},
  };
  for (const AliasCase& c : cases) {
    // Keys left from the previous row would appear in keys() and could change which one is
    // smallest.
    registry_ = GroupRegistry();
    ASSERT_EQ(load(c.xml), 0) << c.label;
    EXPECT_EQ(keys(), c.keys) << c.label;
    // Ends the test before the next line would dereference null.
    ASSERT_NE(group("Default"), nullptr) << c.label;
    // The key reads "Default" in every row, so only the record's own name tells which group it
    // leads to.
    EXPECT_STREQ(group("Default")->name, c.alias) << c.label;
  }
}

// A group named "Default" shares its key with the alias: whichever store
// into that key comes last decides what it names.
TEST_F(GroupLoader, TheLastStoreIntoTheDefaultKeyDecidesWhatItNames) {
  // The flagged "x" sets the alias first, then the group named "Default" is stored into the same
  // key and wins.
  ASSERT_EQ(
      load(
          "<NQ_CLOUD><SERVER_GROUP Name='x' Default='1'/><SERVER_GROUP Name='Default'/></NQ_CLOUD>"),
      0);
  EXPECT_EQ(keys(), (std::vector<std::string>{"Default", "x"}));
  EXPECT_STREQ(group("Default")->name, "Default");

  registry_ = GroupRegistry();
  ASSERT_EQ(
      load(
          "<NQ_CLOUD><SERVER_GROUP Name='Default'/><SERVER_GROUP Name='x' Default='1'/></NQ_CLOUD>"),
      0);
  // The same two keys as before. Only the order of the groups in the document has changed, and
  // with it the value.
  EXPECT_EQ(keys(), (std::vector<std::string>{"Default", "x"}));
  EXPECT_STREQ(group("Default")->name, "x");
}

struct FlagCase {
  const char* value;
  bool flags;
};

TEST_F(GroupLoader, OnlyTrueInAnyCaseAndOneFlagAGroup) {
  // "tru" and "truely" try both ways of ending at different places, " 1" and "1 " show that blanks
  // are not trimmed, and "01" that the value is not read as a number.
  const FlagCase cases[] = {
      {"TRUE", true}, {"True", true}, {"true", true}, {"tRuE", true},
      {"1", true},    {"yes", false}, {"01", false},  {" 1", false},
      {"1 ", false},  {"", false},    {"0", false},   {"truely", false},
      {"tru", false},
  };
  for (const FlagCase& c : cases) {
    registry_ = GroupRegistry();
    // The unflagged "a" comes first and has the smaller key, so "b" can become the default only
    // through its flag.
    const std::string xml =
        std::string(
            "<NQ_CLOUD><SERVER_GROUP Name='a'/><SERVER_GROUP Name='b' Default='") +
        c.value + "'/></NQ_CLOUD>";
    ASSERT_EQ(load(xml.c_str()), 0) << c.value;
    EXPECT_EQ(group("b")->is_default, c.flags) << c.value;
    // Checks the effect of the flag as well as its stored value: when it is not accepted, the
    // alias falls back to the smallest key, "a".
    EXPECT_STREQ(group("Default")->name, c.flags ? "b" : "a") << c.value;
  }
  registry_ = GroupRegistry();
  ASSERT_EQ(load("<NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>"), 0);
  // Without the attribute nothing is assigned, so this is the value a new record starts with.
  EXPECT_FALSE(group("a")->is_default);
}

TEST_F(GroupLoader, ALaterGroupOfOneNameReplacesTheValueNotTheKey) {
  ASSERT_EQ(
      load(
          "<NQ_CLOUD>"
          "<SERVER_GROUP Name='a'><SERVER Name='first' URL='1'/></SERVER_GROUP>"
          "<SERVER_GROUP Name='a'><SERVER Name='second' URL='2'/></SERVER_GROUP>"
          "</NQ_CLOUD>"),
      0);
  EXPECT_EQ(keys(), (std::vector<std::string>{"Default", "a"}));
  const auto* entry = registry_.find("a");
  // The later group replaces the earlier one whole. Had their servers been merged, "first=1" would
  // be listed too.
  EXPECT_EQ(listing(entry->value->servers),
            std::vector<std::string>{"second=2"});
  // The key is still the first group's text, which stays alive with it.
  EXPECT_NE(entry->key, entry->value->name);
  // Compares the characters, while the check above compares addresses: equal text held in two
  // places.
  EXPECT_STREQ(entry->key, "a");
}

struct UrlCase {
  const char* server;
  const char* entry;
  const char* composed;
};

TEST_F(GroupLoader, EntryUrlsAreJoinedToTheirServersUrl) {
  // Covers a slash on neither side, on one side and on both, then empty texts. An empty side does
  // not suppress the separator, so "base" with "" gives "base/" and two empty URLs give "/".
  const UrlCase cases[] = {
      {"base", "path", "base/path"},  {"base/", "path", "base/path"},
      {"base", "/path", "base/path"}, {"base/", "/path", "base//path"},
      {"base", "", "base/"},          {"", "path", "/path"},
      {"", "/path", "/path"},         {"", "", "/"},
  };
  for (const UrlCase& c : cases) {
    registry_ = GroupRegistry();
    const std::string xml =
        std::string("<NQ_CLOUD><SERVER_GROUP Name='g'><SERVER Name='s' URL='") +
        c.server + "'><URL Name='u' URL='" + c.entry +
        "'/></SERVER></SERVER_GROUP></NQ_CLOUD>";
    ASSERT_EQ(load(xml.c_str()), 0);
    // The server keeps its URL as written; only the entry's is joined. "s" sorts before "u", which
    // fixes the order of the two.
    EXPECT_EQ(listing(group("g")->servers),
              (std::vector<std::string>{std::string("s=") + c.server,
                                        std::string("u=") + c.composed}))
        << c.server << " + " << c.entry;
    // The second map holds the entry's own URL, and the server does not appear in it.
    EXPECT_EQ(listing(group("g")->url_entries),
              std::vector<std::string>{std::string("u=") + c.entry});
  }
}

// Long URLs on either side of the size at which a text gets a block of its
// own, joined as a plain string join would join them.
TEST_F(GroupLoader, LongUrlsAreJoinedLikeShortOnes) {
  // The terminating zero byte counts towards the space a text takes, so 16383 characters need
  // 16384 bytes. The sizes step across that point one by one.
  const std::size_t sizes[] = {0, 1, 16382, 16383, 16384, 16385, 70000};
  for (std::size_t server_size : sizes) {
    for (std::size_t entry_size : {std::size_t{0}, std::size_t{1},
                                   std::size_t{16383}, std::size_t{40000}}) {
      for (const char* slashes : {"", "/", "//"}) {
        // No slash in the list means none on either side, one means the server's URL ends in a
        // slash, two mean the entry's also starts with one.
        const bool server_slash = slashes[0] != '\0';
        const bool entry_slash = std::string(slashes) == "//";
        std::string server(server_size, 's');
        // Overwrites the last character instead of appending, so the length under test stays
        // exact. An empty URL cannot carry a slash and is left empty.
        if (server_slash && server_size > 0) server.back() = '/';
        std::string entry(entry_size, 'e');
        if (entry_slash && entry_size > 0) entry.front() = '/';
        // Worked out from the finished strings and not from the flags, because an empty string
        // ignores its flag. An empty server URL with the entry "/" needs no separator and gives
        // "/".
        const bool gap = (server.empty() || server.back() != '/') &&
                         (entry.empty() || entry.front() != '/');
        std::string joined = server;
        if (gap) joined += '/';
        joined += entry;

        registry_ = GroupRegistry();
        std::string xml =
            "<NQ_CLOUD><SERVER_GROUP Name='g'><SERVER Name='s' URL='";
        xml += server;
        xml += "'><URL Name='u' URL='";
        xml += entry;
        xml += "'/></SERVER></SERVER_GROUP></NQ_CLOUD>";
        ASSERT_EQ(load(xml.c_str()), 0);
        const ServerGroup* g = group("g");
        // The lookup is checked before the lines below dereference its result.
        ASSERT_NE(g->servers.find("u"), nullptr);
        EXPECT_EQ(g->servers.find("u")->value->url, joined)
            << server_size << " + " << entry_size << " " << slashes;
        // Joining must leave both source texts as they were, which this line and the next confirm.
        EXPECT_EQ(g->servers.find("s")->value->url, server);
        EXPECT_EQ(g->url_entries.find("u")->value->url, entry);
      }
    }
  }
}

TEST_F(GroupLoader, EveryEntryOfAServerIsJoinedToThatServersOwnUrl) {
  ASSERT_EQ(
      load(
          "<NQ_CLOUD><SERVER_GROUP Name='g'>"
          "<SERVER Name='s1' URL='one'><URL Name='a' URL='x'/><URL Name='b' URL='y'/></SERVER>"
          "<SERVER Name='s2' URL='two/'><URL Name='c' URL='z'/></SERVER>"
          "</SERVER_GROUP></NQ_CLOUD>"),
      0);
  // Entries of all servers share one map sorted by name, so "s1" and "s2" come last. "c" would
  // start with "one" if the first server's URL were carried over, and "two/" shows that no second
  // slash is added.
  EXPECT_EQ(listing(group("g")->servers),
            (std::vector<std::string>{"a=one/x", "b=one/y", "c=two/z", "s1=one",
                                      "s2=two/"}));
  EXPECT_EQ(listing(group("g")->url_entries),
            (std::vector<std::string>{"a=x", "b=y", "c=z"}));
}

TEST_F(GroupLoader, MalformedServersAndEntriesAreDroppedOneByOne) {
  // A refused server takes its URL entries with it, hence no "lost" or "lost2", while a refused
  // entry costs only itself. The comments match the search by value but are not elements. The
  // lower-case "url" matches no name, and "stray" lies outside any group.
  ASSERT_EQ(
      load("<NQ_CLOUD><SERVER_GROUP Name='g'>"
           "<SERVER Name='no-url'><URL Name='lost' URL='x'/></SERVER>"
           "<SERVER URL='no-name'><URL Name='lost2' URL='x'/></SERVER>"
           "<SERVER Name='s' URL='base'>"
           "<URL Name='no-url'/><URL URL='no-name'/><URL Name='kept' URL='k'/>"
           "<!--URL-->"
           "</SERVER>"
           "<!--SERVER-->"
           "<url Name='lower' URL='x'/>"
           "</SERVER_GROUP>"
           "<SERVER Name='stray' URL='x'/>"
           "<SERVER_GROUP Name='empty'/>"
           "</NQ_CLOUD>"),
      0);
  EXPECT_EQ(listing(group("g")->servers),
            (std::vector<std::string>{"kept=base/k", "s=base"}));
  EXPECT_EQ(listing(group("g")->url_entries),
            std::vector<std::string>{"kept=k"});
  // A group needs only a name to be accepted; one without servers is kept.
  EXPECT_EQ(group("empty")->servers.size(), 0u);
  EXPECT_EQ(keys(), (std::vector<std::string>{"Default", "empty", "g"}));
}

TEST_F(GroupLoader, NamesCollideAcrossServersAndEntriesOfAGroup) {
  ASSERT_EQ(
      load(
          "<NQ_CLOUD><SERVER_GROUP Name='g'>"
          "<SERVER Name='s' URL='base'><URL Name='s' URL='own'/></SERVER>"
          "<SERVER Name='t' URL='other'><URL Name='u' URL='1'/></SERVER>"
          "<SERVER Name='u' URL='later'><URL Name='v' URL='2'/><URL Name='v' URL='3'/></SERVER>"
          "</SERVER_GROUP></NQ_CLOUD>"),
      0);
  // The entry "s" replaces its own server yet is still joined to that server's "base". The entry
  // "u" of "t" is stored first and then replaced by the later server "u". Of the two entries "v"
  // the last one stays.
  EXPECT_EQ(listing(group("g")->servers),
            (std::vector<std::string>{"s=base/own", "t=other", "u=later",
                                      "v=later/3"}));
  // Servers are never stored here, so "u=1" survives although the other map has lost that entry to
  // a server.
  EXPECT_EQ(listing(group("g")->url_entries),
            (std::vector<std::string>{"s=own", "u=1", "v=3"}));
}

TEST_F(GroupLoader, NodesNamedLikeElementsThatAreNoElementsArePassedOver) {
  // The nameless group is refused, and its nested group is not found because only direct children
  // of the root are searched.
  ASSERT_EQ(
      load(
          "<NQ_CLOUD><!--SERVER_GROUP--><SERVER_GROUP Name='a'/>"
          "<SERVER_GROUP><SERVER_GROUP Name='nested'/></SERVER_GROUP></NQ_CLOUD>"),
      0);
  EXPECT_EQ(keys(), (std::vector<std::string>{"Default", "a"}));
}

struct FailureCase {
  const char* label;
  const char* xml;
};

TEST_F(GroupLoader, ALoadWithoutAnAcceptedGroupFailsAndLeavesTheRegistryEmpty) {
  // In the row with the comment, the search for the root stops at the comment, which has no
  // children, so the real root after it is not reached. In the last row the root is found, but the
  // group is its sibling and not its child.
  const FailureCase cases[] = {
      {"no root", "<CLOUD><SERVER_GROUP Name='a'/></CLOUD>"},
      {"root without groups",
       "<NQ_CLOUD><SERVER Name='a' URL='u'/></NQ_CLOUD>"},
      {"only a nameless group",
       "<NQ_CLOUD><SERVER_GROUP Default='1'/></NQ_CLOUD>"},
      {"comment taken for the root",
       "<!--NQ_CLOUD--><NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>"},
      {"group below the document", "<SERVER_GROUP Name='a'/><NQ_CLOUD/>"},
  };
  for (const FailureCase& c : cases) {
    registry_ = GroupRegistry();
    EXPECT_EQ(load(c.xml), 2) << c.label;
    // An alias is stored only once some group is, so a failed load leaves no "Default" key behind.
    EXPECT_TRUE(registry_.empty()) << c.label;
  }
  // A null document is refused before the registry is used.
  EXPECT_EQ(zeph_parse_cloud(nullptr, registry_), 2);
}

TEST_F(GroupLoader, ParsingAGroupOrEntryFromANonElementChangesNothing) {
  // The comment's value is the very name the group search looks for, so only the test for an
  // element can refuse it.
  TiXmlComment comment("SERVER_GROUP");
  ServerGroup group;
  EXPECT_EQ(zeph_parse_group(&comment, &group, registry_.records()), 2);
  // The refusal comes before the first write, so the record still has its initial empty name. The
  // entry's texts below stay empty for the same reason.
  EXPECT_STREQ(group.name, "");
  ServerEntry entry;
  EXPECT_EQ(zeph_parse_entry(&comment, &entry, registry_.records()), 2);
  EXPECT_EQ(zeph_parse_entry(nullptr, &entry, registry_.records()), 2);
  EXPECT_STREQ(entry.name, "");
  EXPECT_STREQ(entry.url, "");
}

TEST(GroupLoaderFromFile, FillsTheProcessWideRegistryFromAFile) {
  EXPECT_EQ(zeph_load_groups(nullptr), 2);
  EXPECT_EQ(zeph_load_groups(""), 2);
  const TempFolder temp;
  EXPECT_EQ(zeph_load_groups(temp.file("missing.xml").c_str()), 2);
  EXPECT_EQ(zeph_load_groups(temp.write("text.xml", "not XML <").c_str()), 2);
  // Has to come before the successful load, because that registry keeps its content for the rest
  // of the process. It also relies on no earlier test in the same process having filled it.
  EXPECT_TRUE(process_registry().empty());
  const std::string path = temp.write(
      "cloud.xml",
      "<NQ_CLOUD><SERVER_GROUP Name='a' Default='1'><SERVER Name='s' URL='u'/></SERVER_GROUP></NQ_CLOUD>");
  ASSERT_EQ(zeph_load_groups(path.c_str()), 0);
  const GroupRegistry& registry = process_registry();
  // One group makes two keys, its own name and the alias.
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_STREQ(registry.find("Default")->value->name, "a");
  EXPECT_STREQ(registry.find("a")->value->servers.find("s")->value->url, "u");
}

}  // namespace
}  // namespace velmora
