// SPDX-License-Identifier: MIT
// For each file named on the command line, one line: what the utility's
// loader makes of it and, for a file it loads, whether TinyXML's print of
// it (the bytes a save writes) passes the check of a print and says to a
// strict XML reader what the file said. For a file refused for a value, whether
// the print would indeed have said otherwise. bench/strict-corpus tallies the
// lines.
//   strict_corpus FILE...

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/group_registry.h"
#include "testing/save_property.h"
#include "testing/strict_reading.h"
#include "xml/document_loader.h"
#include "xml/document_print.h"
#include "xml/tinyxml_scan.h"
#include "xml/tree_limits.h"

namespace velmora {
namespace {

// The groups' Default, which a save sets.
const MarkedAttribute kGroups{kRootElement, kGroupElement, kDefaultAttribute};

std::string read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

const char* outcome_name(LoadOutcome outcome) {
  switch (outcome) {
    case LoadOutcome::kLoaded:
      return "loaded";
    case LoadOutcome::kNotRegularFile:
      return "not-a-regular-file";
    case LoadOutcome::kUnreadable:
      return "unreadable";
    case LoadOutcome::kTooDeep:
      return "too-deep";
    case LoadOutcome::kTooWide:
      return "too-wide";
    case LoadOutcome::kNotXml:
      return "not-tinyxml";
    case LoadOutcome::kDropsContent:
      return "drops-content";
    case LoadOutcome::kChangesValue:
      return "changes-value";
  }
  return "?";
}

// `bytes` as the loader parses them: up to a zero byte, line ends made LF,
// then the padding its scan may read past the end.
std::string loader_text(const std::string& bytes) {
  std::string text = bytes.c_str();
  text.resize(normalize_line_ends(&text[0]));
  text.append(1 + kTextPadding, '\0');
  return text;
}

// TinyXML's own print of what it parsed from `bytes`, as its LoadFile and
// SaveFile would; empty where it does not parse.
std::string tinyxml_print(const std::string& bytes) {
  const std::string text = loader_text(bytes);
  if (scan_text(text.c_str(), kNestingLimit).depth > kNestingLimit) return {};
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  if (document.Error()) return {};
  return tinyxml_save_of(document);
}

const char* verdict_name(StrictVerdict verdict) {
  switch (verdict) {
    case StrictVerdict::kSame:
      return "same";
    case StrictVerdict::kDiffers:
      return "DIFFERS";
    case StrictVerdict::kReadAfterOnly:
      return "read-after-only";
    case StrictVerdict::kReadNeither:
      return "read-neither";
  }
  return "?";
}

void report(const char* path) {
  const std::string bytes = read_bytes(path);
  TiXmlDocument document;
  const LoadOutcome outcome = load_document(document, path);
  if (outcome == LoadOutcome::kLoaded) {
    const std::string print = tinyxml_print(bytes);
    // A save writes the print only where it reads back as the tree (else 5).
    if (!reads_back_as(print.c_str(), print.size(), digest_of(document))) {
      std::printf("unsaved read-back %s\n", path);
      return;
    }
    std::string detail;
    const StrictVerdict verdict =
        compare_strictly(bytes, print, kGroups, &detail);
    std::printf("saved %s %s\n", verdict_name(verdict), path);
    if (verdict == StrictVerdict::kDiffers) {
      std::fprintf(stderr, "%s\n%s\n", path, detail.c_str());
    }
    return;
  }
  if (outcome != LoadOutcome::kChangesValue) {
    std::printf("refused %s %s\n", outcome_name(outcome), path);
    return;
  }
  const TextScan scan = scan_text(loader_text(bytes).c_str(), kNestingLimit);
  const std::string print = tinyxml_print(bytes);
  const StrictVerdict verdict = print.empty()
                                    ? StrictVerdict::kReadNeither
                                    : compare_strictly(bytes, print, kGroups);
  std::printf("refused %s:%s %s %s\n", outcome_name(outcome),
              value_change_name(scan.change),
              verdict == StrictVerdict::kDiffers ? "needed" : "unneeded", path);
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) velmora::report(argv[i]);
  return 0;
}
