// SPDX-License-Identifier: MIT
#include "testing/save_property.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "config/group_registry.h"
#include "testing/strict_reading.h"
#include "update/default_group.h"
#include "xml/tinyxml_scan.h"
#include "xml/tree_limits.h"

namespace velmora {
namespace {

// The groups' Default, which a save sets.
const MarkedAttribute kGroups{kRootElement, kGroupElement, kDefaultAttribute};

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string change_name(ValueChange change) {
  switch (change) {
    case ValueChange::kNone:
      return "none";
    case ValueChange::kReference:
      return "a reference";
    case ValueChange::kEntity:
      return "an entity";
    case ValueChange::kBreakInValue:
      return "a break in a value";
    case ValueChange::kTextSplit:
      return "a text split at a seam";
    case ValueChange::kMarkAsBlank:
      return "U+FEFF where a text begins";
    default:
      // A rule this list does not know yet, by its number.
      return "value rule " + std::to_string(static_cast<int>(change));
  }
}

// TinyXML's reading of `bytes` as its LoadFile reads a file, with no check
// before it.
bool plain_load(const std::string& bytes, TiXmlDocument* document) {
  std::string text = bytes.c_str();
  text.resize(normalize_line_ends(&text[0]));
  text.append(1 + kTextPadding, '\0');
  document->Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  return !document->Error();
}

}  // namespace

std::string tinyxml_save_of(const TiXmlDocument& document) {
  char* printed = nullptr;
  std::size_t size = 0;
  FILE* stream = open_memstream(&printed, &size);
  if (stream == nullptr) return {};
  document.SaveFile(stream);
  std::fclose(stream);
  const std::unique_ptr<char, decltype(&std::free)> owned(printed, &std::free);
  return std::string(printed, size);
}

SaveProperty::SaveProperty(const std::string& path, std::string group)
    : path_(path),
      group_(std::move(group)),
      bytes_(bytes_of(path)),
      outcome_(load_document(loaded_, path.c_str())) {}

std::string SaveProperty::fault(int status, const std::string& after) {
  if (status != 0 && status != 2 && status != 3 && status != 5) {
    return "status " + std::to_string(status);
  }
  if (status != 0) {
    return after == bytes_ ? "" : "a refusal changed the file";
  }
  if (outcome_ != LoadOutcome::kLoaded) {
    return "status 0 for a file the loader refuses";
  }
  zeph_mark_default_group(&loaded_, group_.c_str());
  if (after != tinyxml_save_of(loaded_)) {
    return "the saved file is not TinyXML's own save";
  }
  std::string detail;
  if (compare_strictly(bytes_, after, kGroups, &detail) ==
      StrictVerdict::kDiffers) {
    return "the saved file says otherwise to a strict reader:\n" + detail;
  }
  return "";
}

std::string SaveProperty::refusal_rule(int status) const {
  const std::string code = std::to_string(status) + ": ";
  switch (outcome_) {
    case LoadOutcome::kLoaded:
      return code + (status == 5 ? "the print does not read back"
                                 : "the check or the update");
    case LoadOutcome::kNotRegularFile:
    case LoadOutcome::kUnreadable:
      return code + "unreadable";
    case LoadOutcome::kTooDeep:
    case LoadOutcome::kTooWide:
      return code + "too deep or too wide";
    case LoadOutcome::kNotXml:
      return code + "not XML to TinyXML";
    case LoadOutcome::kDropsContent:
      return code + "content TinyXML drops";
    case LoadOutcome::kChangesValue:
      break;
    default:
      return code + "another outcome of the loader";
  }
  std::string text = bytes_.c_str();
  text.resize(normalize_line_ends(&text[0]));
  text.append(1 + kTextPadding, '\0');
  return code + change_name(scan_text(text.c_str(), kNestingLimit).change);
}

SaveProperty::PlainSave SaveProperty::plain_save() const {
  TiXmlDocument document;
  if (!plain_load(bytes_, &document)) return PlainSave::kChanges;
  zeph_mark_default_group(&document, group_.c_str());
  const std::string saved = tinyxml_save_of(document);
  if (compare_strictly(bytes_, saved, kGroups) != StrictVerdict::kSame) {
    return PlainSave::kChanges;
  }
  TiXmlDocument again;
  return plain_load(saved, &again) && tinyxml_save_of(again) == saved
             ? PlainSave::kKeeps
             : PlainSave::kKeptForStrictReadersOnly;
}

bool SaveProperty::strictly_readable() const {
  return read_strictly(bytes_, kGroups).read;
}

}  // namespace velmora
