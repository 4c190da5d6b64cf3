// SPDX-License-Identifier: MIT
// The digest tells apart every part it is given: an element's depth and
// name, its attributes, and each other part's kind and text.

#include "xml/shape_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Runs `fill` on a fresh `ShapeDigest`, so every call starts from the same initial value and two
// results differ only through the parts fed in.
std::uint64_t digest(const std::function<void(ShapeDigest*)>& fill) {
  ShapeDigest digest;
  fill(&digest);
  return digest.value();
}

void element(ShapeDigest* d, int depth, const char* name) {
  d->element(depth, name, std::strlen(name));
}

// The depths 1 and 1 + 256 share their low byte, so a digest that mixed in only that byte of the
// depth would fail here.
TEST(ShapeDigest, TellsApartEveryPartItIsGiven) {
  const std::vector<std::pair<const char*, std::function<void(ShapeDigest*)>>>
      trees = {
          {"nothing", [](ShapeDigest*) {}},
          {"a", [](ShapeDigest* d) { element(d, 1, "a"); }},
          {"a deeper", [](ShapeDigest* d) { element(d, 2, "a"); }},
          {"a far deeper", [](ShapeDigest* d) { element(d, 1 + 256, "a"); }},
          {"b", [](ShapeDigest* d) { element(d, 1, "b"); }},
          {"a with x",
           [](ShapeDigest* d) {
             element(d, 1, "a");
             d->attribute("x", 1);
           }},
          {"a with y",
           [](ShapeDigest* d) {
             element(d, 1, "a");
             d->attribute("y", 1);
           }},
          {"a text", [](ShapeDigest* d) { d->part('t', "x", 1); }},
          {"a comment", [](ShapeDigest* d) { d->part('!', "x", 1); }},
          {"another text", [](ShapeDigest* d) { d->part('t', "y", 1); }},
          {"two texts run together",
           [](ShapeDigest* d) {
             // Two parts "x" and "y" carry the same text bytes as the single part "xy" below; only
             // the kind or the boundary between parts can tell them apart.
             d->part('t', "x", 1);
             d->part('t', "y", 1);
           }},
          {"one text of both", [](ShapeDigest* d) { d->part('t', "xy", 2); }},
      };
  // Compares each unordered pair once, 66 for the 12 trees; `j` starts past `i` because a tree's
  // digest equals itself.
  for (std::size_t i = 0; i < trees.size(); ++i) {
    for (std::size_t j = i + 1; j < trees.size(); ++j) {
      EXPECT_NE(digest(trees[i].second), digest(trees[j].second))
          << trees[i].first << " and " << trees[j].first;
    }
  }
}

}  // namespace
}  // namespace velmora
