// SPDX-License-Identifier: MIT
#include "xml/document_loader.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/process.h"
#include "platform/read_file.h"
#include "xml/tinyxml_scan.h"

namespace velmora {
namespace {

// The loader's text: whatever followed the end of the text turns to zero
// bytes, as padding.
void normalize_text(FileText* text) {
  char* const end = text->data() + normalize_line_ends(text->data());
  std::memset(end, 0,
              static_cast<std::size_t>(text->data() + text->size() - end));
}

bool is_blank_or_zero(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' ||
         byte == '\0';
}

// Zeros after the end of the last top-level node, up to the end of the
// `length` bytes of `text`, are what a cut or a growth by blanks that a
// power loss interrupted leaves of blanks: they turn into the blanks they
// stand for, in memory only, so that nothing is written before the check
// and only a save that succeeds drops them. False, with the text as it
// was, when a zero stands anywhere else: a zero ends TinyXML's text, and a
// save would drop what follows it.
bool blank_trailing_zeros(char* text, std::size_t length, int limit) {
  std::size_t tail = length;
  while (tail > 0 && is_blank_or_zero(text[tail - 1])) --tail;
  if (std::memchr(text, '\0', tail) != nullptr) return false;
  // The last node must have ended before the tail: a comment or markup
  // left open runs on to the end of the text, over the zeros.
  const char kept = text[tail];
  text[tail] = '\0';
  const TextScan before = scan_text(text, limit);
  text[tail] = kept;
  if (!before.complete || before.unclosed_at_end) return false;
  std::replace(text + tail, text + length, '\0', ' ');
  return true;
}

// The line and column of `at` in `text`.
LoadFinding found_at(LoadOutcome outcome, const char* text, const char* at,
                     ValueChange change = ValueChange::kNone,
                     const char* detail = "") {
  LoadFinding finding;
  finding.outcome = outcome;
  finding.change = change;
  finding.detail = detail;
  if (at == nullptr) return finding;
  finding.line = 1;
  const char* line = text;
  for (const char* p = text; p != at; ++p) {
    if (*p == '\n') {
      ++finding.line;
      line = p + 1;
    }
  }
  finding.column = static_cast<int>(at - line) + 1;
  return finding;
}

// What the scan of `text` found, the outcome given first. Only a report
// asks for it: the scan is run again, collecting.
void report_scan(LoadReport* report, LoadOutcome outcome, const char* text,
                 int limit) {
  std::vector<ScanFinding> changes;
  const TextScan scan = scan_text(text, limit, ScanShape::kSkip, &changes);
  std::vector<LoadFinding>& out = report->findings;
  if (outcome == LoadOutcome::kTooDeep || outcome == LoadOutcome::kTooWide) {
    out.push_back(found_at(outcome, text, scan.stop));
  }
  if (scan.instruction_read_as_declaration) {
    out.push_back(found_at(LoadOutcome::kDropsContent, text,
                           scan.declaration_at, ValueChange::kNone,
                           kDropsDeclaration));
  }
  for (const ScanFinding& change : changes) {
    out.push_back(
        found_at(LoadOutcome::kChangesValue, text, change.at, change.change));
  }
}

}  // namespace

std::size_t normalize_line_ends(char* text) {
  // Where the first CR is, or else the end of the text.
  char* read = std::strchr(text, '\r');
  if (read == nullptr) return std::strlen(text);
  char* write = read;
  while (*read != '\0') {
    if (*read == '\r') {
      *write++ = '\n';
      if (*++read == '\n') ++read;
    } else {
      *write++ = *read++;
    }
  }
  *write = '\0';
  return static_cast<std::size_t>(write - text);
}

LoadOutcome load_document(TiXmlDocument& document, const char* path,
                          FileVersion* version, FileText* parsed,
                          LoadReport* report) {
  if (parsed != nullptr) parsed->reset();
  if (path == nullptr || *path == '\0') return LoadOutcome::kNotRegularFile;
  // The terminating zero byte and the padding follow the text.
  FileText text;
  switch (read_regular_file(path, 1 + kTextPadding, &text, version)) {
    case ReadOutcome::kRead:
      break;
    case ReadOutcome::kNotRegularFile:
      return LoadOutcome::kNotRegularFile;
    case ReadOutcome::kFailed:
      return LoadOutcome::kUnreadable;
  }
  const std::size_t length = text.size() - 1 - kTextPadding;
  try {
    const int limit = nesting_limit_for(stack_room());
    // The text parsed is not the file's bytes when zeros became blanks.
    const bool blanked = std::memchr(text.data(), '\0', length) != nullptr;
    if (blanked && !blank_trailing_zeros(text.data(), length, limit)) {
      if (report != nullptr) {
        report->findings.push_back(found_at(
            LoadOutcome::kDropsContent, text.data(),
            static_cast<const char*>(std::memchr(text.data(), '\0', length)),
            ValueChange::kNone, kDropsZero));
      }
      return LoadOutcome::kDropsContent;
    }
    const bool had_cr = std::memchr(text.data(), '\r', length) != nullptr;
    normalize_text(&text);
    const TextScan scan = scan_text(text.data(), limit);
    LoadOutcome refused = LoadOutcome::kLoaded;
    if (scan.depth > limit) {
      refused = LoadOutcome::kTooDeep;
    } else if (scan.widest > kAttributeLimit) {
      refused = LoadOutcome::kTooWide;
    } else if (scan.instruction_read_as_declaration) {
      refused = LoadOutcome::kDropsContent;
    } else if (scan.change != ValueChange::kNone) {
      refused = LoadOutcome::kChangesValue;
    }
    if (refused != LoadOutcome::kLoaded) {
      if (report != nullptr) report_scan(report, refused, text.data(), limit);
      return refused;
    }
    // The row and column of every node, which nothing here reads, cost the
    // parser a pass over the text from node to node; a tab size of 0 leaves
    // them out and changes nothing else.
    document.SetTabSize(0);
    const char* end =
        document.Parse(text.data(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (document.Error()) {
      // A report wants the place: parsed again, counting rows and columns.
      if (report != nullptr) {
        TiXmlDocument placed;
        placed.SetTabSize(1);
        placed.Parse(text.data(), nullptr, TIXML_ENCODING_UNKNOWN);
        LoadFinding finding;
        finding.outcome = LoadOutcome::kNotXml;
        finding.line = placed.ErrorRow();
        finding.column = placed.ErrorCol();
        finding.detail = placed.ErrorDesc();
        report->findings.push_back(finding);
      }
      return LoadOutcome::kNotXml;
    }
    // The parser stops without an error where a top-level node does not
    // begin with "<", and keeps only what came before.
    if (end != nullptr && *end != '\0') {
      if (report != nullptr) {
        report->findings.push_back(found_at(LoadOutcome::kDropsContent,
                                            text.data(), end,
                                            ValueChange::kNone, kDropsTail));
      }
      return LoadOutcome::kDropsContent;
    }
    if (parsed != nullptr && !had_cr && !blanked) parsed->swap(text);
    return LoadOutcome::kLoaded;
  } catch (const std::exception&) {
    return LoadOutcome::kUnreadable;
  }
}

}  // namespace velmora
