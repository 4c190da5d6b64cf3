// SPDX-License-Identifier: MIT
// The hash tells apart every part it is given: an element's depth and
// name, its attributes, and each other part's kind and text.

#include "xml/tree_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Each call starts from a fresh TreeHash, so a digest depends only on the parts that `fill` adds
// and on their order.
std::uint64_t digest(const std::function<void(TreeHash*)>& fill) {
  TreeHash digest;
  fill(&digest);
  return digest.value();
}

void element(TreeHash* d, int depth, const char* name) {
  d->element(depth, name, std::strlen(name));
}

TEST(TreeHash, TellsApartEveryPartItIsGiven) {
  // Depth 1 + 256 has the same low byte as depth 1, so "a far deeper" differs from "a" only in the
  // second depth byte that the hash mixes in.
  const std::vector<std::pair<const char*, std::function<void(TreeHash*)>>>
      trees = {
          {"nothing", [](TreeHash*) {}},
          {"a", [](TreeHash* d) { element(d, 1, "a"); }},
          {"a deeper", [](TreeHash* d) { element(d, 2, "a"); }},
          {"a far deeper", [](TreeHash* d) { element(d, 1 + 256, "a"); }},
          {"b", [](TreeHash* d) { element(d, 1, "b"); }},
          {"a with x",
           [](TreeHash* d) {
             element(d, 1, "a");
             d->attribute("x", 1);
           }},
          {"a with y",
           [](TreeHash* d) {
             element(d, 1, "a");
             d->attribute("y", 1);
           }},
          {"a text", [](TreeHash* d) { d->part('t', "x", 1); }},
          {"a comment", [](TreeHash* d) { d->part('!', "x", 1); }},
          {"another text", [](TreeHash* d) { d->part('t', "y", 1); }},
          {"two texts run together",
           [](TreeHash* d) {
             // Fed as two parts, "x" and "y" each end with their own length of 1, while "xy" ends
             // once with 2; the kind and length between the letters keep the two cases apart.
             d->part('t', "x", 1);
             d->part('t', "y", 1);
           }},
          {"one text of both", [](TreeHash* d) { d->part('t', "xy", 2); }},
      };
  for (std::size_t i = 0; i < trees.size(); ++i) {
    // Starting at i + 1 compares each pair once and no case with itself.
    for (std::size_t j = i + 1; j < trees.size(); ++j) {
      EXPECT_NE(digest(trees[i].second), digest(trees[j].second))
          << trees[i].first << " and " << trees[j].first;
    }
  }
}

}  // namespace
}  // namespace velmora
