// SPDX-License-Identifier: MIT
// Configurations made from a grammar, for the tests and the fuzz target that
// hold every save to a strict reader: encodings and declarations, character
// references, the seams between texts and comments, instructions and CDATA,
// instructions whose data holds ">", document types with internal subsets,
// blanks, names past ASCII and long values, and mixes of them. Every choice
// comes from a `Choices`, so that a seed, or a fuzzer's bytes, makes one
// configuration and always the same.
#ifndef VELMORA_TESTING_XML_GENERATOR_H_
#define VELMORA_TESTING_XML_GENERATOR_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

/// Where a generator's choices come from.
class Choices {
 public:
  virtual ~Choices() = default;
  /// A number below `n`, which is more than 0.
  virtual std::uint32_t below(std::uint32_t n) = 0;
  /// True once in `n` times on average.
  bool one_in(std::uint32_t n) { return below(n) == 0; }
};

/// Choices from a seed: the same on every system and compiler.
class SeededChoices : public Choices {
 public:
  explicit SeededChoices(std::uint64_t seed) : state_(seed) {}
  std::uint32_t below(std::uint32_t n) override;

 private:
  std::uint64_t state_;
};

/// Choices read from bytes (a fuzzer's input), two a choice; 0 once they
/// run out, which makes the smallest configuration.
class ByteChoices : public Choices {
 public:
  ByteChoices(const void* data, std::size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  std::uint32_t below(std::uint32_t n) override;

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

/// What a configuration is made of; each draws on one or more.
enum XmlFamily : unsigned {
  kEncodingFamily = 1U << 0,
  kReferenceFamily = 1U << 1,
  kSeamFamily = 1U << 2,
  kInstructionFamily = 1U << 3,
  kDoctypeFamily = 1U << 4,
  kBlankFamily = 1U << 5,
  kNameFamily = 1U << 6,
  kLongFamily = 1U << 7,
  kAllFamilies = (1U << 8) - 1,
};

/// The name of one family, for reports.
const char* family_name(XmlFamily family);

struct GeneratedConfig {
  /// The file's bytes: well-formed XML (several top-level elements aside),
  /// in the encoding it declares.
  std::string bytes;
  /// The name of a group it holds, ASCII, to choose.
  std::string group;
  /// The encoding its declaration names, as written; empty without one.
  std::string encoding;
  /// It begins with a UTF-8 byte-order mark.
  bool mark = false;
  /// An instruction's data holds ">".
  bool instruction_holds_gt = false;
  /// The families it was made from.
  unsigned families = 0;
};

/// One configuration, every choice taken from `choices`.
GeneratedConfig generate_config(Choices& choices);

/// The configuration of `seed`.
GeneratedConfig generate_config(std::uint64_t seed);

}  // namespace velmora

#endif  // VELMORA_TESTING_XML_GENERATOR_H_
