// SPDX-License-Identifier: MIT
// The generator itself: a seed makes one configuration always, each is one
// a strict reader reads (so that a save of it can be held to what it said),
// holds the group it names, and between them they make every family and
// every form the save has been found to change.

#include "testing/xml_generator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "testing/strict_reading.h"

namespace velmora {
namespace {

const MarkedAttribute kGroups{"NQ_CLOUD", "SERVER_GROUP", "Default"};

constexpr int kSeeds = 2000;

bool names_utf8_exactly(const std::string& name) {
  return name == "UTF-8" || name == "utf-8";
}

bool begins_like_utf8(const std::string& name) {
  std::string lower;
  for (char c : name)
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.compare(0, 5, "utf-8") == 0 || lower.compare(0, 4, "utf8") == 0;
}

// What the strict reader must find: the file read whole, and a group of
// the name to choose.
void expect_readable(const GeneratedConfig& config, const std::string& label) {
  const StrictReading reading = read_strictly(config.bytes, kGroups);
  ASSERT_TRUE(reading.read) << label << ": " << reading.error << "\n"
                            << config.bytes.substr(0, 2000);
  EXPECT_NE(
      reading.contents.find("E SERVER_GROUP\nA Name=" + config.group + "\n"),
      std::string::npos)
      << label << "\n"
      << config.bytes.substr(0, 2000);
}

TEST(XmlGenerator, ASeedMakesOneConfigurationAlways) {
  std::set<std::string> made;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const GeneratedConfig first = generate_config(seed);
    const GeneratedConfig again = generate_config(seed);
    EXPECT_EQ(first.bytes, again.bytes) << "seed " << seed;
    EXPECT_EQ(first.group, again.group) << "seed " << seed;
    made.insert(first.bytes);
  }
  // Seeds apart make configurations apart, a few small ones aside.
  EXPECT_GT(made.size(), 190U);
}

// The configurations of the first seeds, pinned: a seed that fails in one
// build (g++, clang, another system) makes the same file in any other. A
// change to the grammar changes the figure; one that changes it with g++
// alone or clang alone leaves a choice unsequenced.
TEST(XmlGenerator, TheFirstSeedsMakeTheSameBytesWithEveryCompiler) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const GeneratedConfig config = generate_config(seed);
    for (const char c : config.bytes + config.group) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ULL;
    }
  }
  EXPECT_EQ(hash, 0x38a2eb7430a5e4faULL);
}

TEST(XmlGenerator, EveryConfigurationReadsStrictlyAndHoldsItsGroup) {
  for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
    expect_readable(generate_config(seed), "seed " + std::to_string(seed));
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(XmlGenerator, BytesOfAFuzzerMakeAConfigurationEvenWhenTheyRunOut) {
  const std::string inputs[] = {"", "\x01", std::string(7, '\xFF'),
                                std::string(64, '\x00'),
                                "some bytes of a fuzzer's input, a few dozen"};
  for (const std::string& input : inputs) {
    ByteChoices choices(input.data(), input.size());
    expect_readable(generate_config(choices), "bytes " + input);
  }
}

TEST(XmlGenerator, MakesEveryFamilyAndEveryFormASaveWasFoundToChange) {
  unsigned families = 0;
  int marks_against_a_declaration = 0;
  int names_taken_for_utf8 = 0;
  int instructions_holding_gt = 0;
  int long_files = 0;
  int internal_subsets = 0;
  int carriage_returns = 0;
  int references = 0;
  std::set<std::string> encodings;
  for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
    const GeneratedConfig config = generate_config(seed);
    families |= config.families;
    encodings.insert(config.encoding);
    if (config.mark && !config.encoding.empty() &&
        !names_utf8_exactly(config.encoding)) {
      ++marks_against_a_declaration;
    }
    if (begins_like_utf8(config.encoding) &&
        !names_utf8_exactly(config.encoding)) {
      ++names_taken_for_utf8;
    }
    if (config.instruction_holds_gt) {
      ++instructions_holding_gt;
      EXPECT_NE(config.bytes.find("<?"), std::string::npos);
    }
    if (config.bytes.size() > 4096) ++long_files;
    if (config.bytes.find("<!DOCTYPE NQ_CLOUD [") != std::string::npos ||
        config.bytes.find("\" [\n") != std::string::npos) {
      ++internal_subsets;
    }
    if (config.bytes.find('\r') != std::string::npos) ++carriage_returns;
    if (config.bytes.find("&#") != std::string::npos) ++references;
  }
  EXPECT_EQ(families, static_cast<unsigned>(kAllFamilies));
  // Each a few dozen times at least in the seeds a CI run takes.
  EXPECT_GT(marks_against_a_declaration, 20);
  EXPECT_GT(names_taken_for_utf8, 20);
  EXPECT_GT(instructions_holding_gt, 20);
  EXPECT_GT(long_files, 20);
  EXPECT_GT(internal_subsets, 20);
  EXPECT_GT(carriage_returns, 20);
  EXPECT_GT(references, 20);
  // Every name the generator knows, and none.
  EXPECT_GT(encodings.size(), 25U);
}

}  // namespace
}  // namespace velmora
