// SPDX-License-Identifier: MIT
// A second, strict XML reader for the tests: Debian's expat reads a file as
// any conforming reader would, so that a save can be checked against what
// the file said before rather than against TinyXML's own reading of it.
#ifndef VELMORA_TESTING_STRICT_READING_H_
#define VELMORA_TESTING_STRICT_READING_H_

#include <string>

namespace velmora {

/// The attribute that a save may set: `attribute` of the `element` children
/// of the first top-level `root`, left out of what is compared.
struct MarkedAttribute {
  const char* root = "";
  const char* element = "";
  const char* attribute = "";
};

/// What a strict reader makes of a file's bytes.
struct StrictReading {
  /// Every top-level element was read, and nothing else is wrong.
  bool read = false;
  /// The reader's complaint when it was not.
  std::string error;
  /// The elements in document order, each with its name, its attributes in
  /// order (the marked one aside) and its texts: the character data
  /// between two tags, joined across comments, instructions and CDATA
  /// sections, then folded as TinyXML folds blanks (runs of them one space,
  /// none at the edges), and left out when nothing is left; and the
  /// comments and instructions, each with its text, where they stand.
  std::string contents;
};

/// Reads `bytes` with expat. Single-byte encodings that expat does not know
/// are read through iconv. Top-level elements after the first, which the
/// configuration allows and XML does not, are read one after another as
/// documents of their own in the encoding of the first.
StrictReading read_strictly(const std::string& bytes,
                            const MarkedAttribute& marked = {});

/// How a save looks to the strict reader.
enum class StrictVerdict {
  /// Both files read, and they say the same.
  kSame,
  /// Both files read, and they say something else, or only the input read.
  kDiffers,
  /// Only the saved file reads.
  kReadAfterOnly,
  /// Neither file reads.
  kReadNeither,
};

/// Compares the strict readings of `before` and `after`; a difference goes
/// to `*detail` when it is given.
StrictVerdict compare_strictly(const std::string& before,
                               const std::string& after,
                               const MarkedAttribute& marked = {},
                               std::string* detail = nullptr);

}  // namespace velmora

#endif  // VELMORA_TESTING_STRICT_READING_H_
