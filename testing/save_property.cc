// SPDX-License-Identifier: MIT
#include "testing/save_property.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "testing/strict_reading.h"

namespace velmora {
namespace {

// The groups' Default, which a save sets.
const MarkedAttribute kGroups{"NQ_CLOUD", "SERVER_GROUP", "Default"};

// The first child of `parent` named `name` that is an element: children
// are found by name over nodes of every kind.
TiXmlElement* first_element(TiXmlNode* parent, const char* name) {
  for (TiXmlNode* node = parent->FirstChild(name); node != nullptr;
       node = node->NextSibling(name)) {
    if (node->ToElement() != nullptr) return node->ToElement();
  }
  return nullptr;
}

}  // namespace

std::string tinyxml_save_of(const TiXmlDocument& document) {
  char* printed = nullptr;
  std::size_t size = 0;
  // The stream sets `printed` and `size` reliably only once it is flushed or closed, so the copy
  // must wait for fclose. The buffer comes from malloc and belongs to the caller, hence the owner
  // with std::free.
  FILE* stream = open_memstream(&printed, &size);
  if (stream == nullptr) return {};
  document.SaveFile(stream);
  std::fclose(stream);
  const std::unique_ptr<char, decltype(&std::free)> owned(printed, &std::free);
  return std::string(printed, size);
}

bool tinyxml_load(const std::string& bytes, TiXmlDocument* document) {
  // Up to the first zero byte, as LoadFile reads it, line ends as LF.
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
    // A CR before an LF is dropped and the LF is added on the next turn; any other CR turns into
    // an LF. So "a\r\nb\rc" becomes "a\nb\nc", and "\r\r\n" gives two LFs.
    if (bytes[i] != '\r') {
      text += bytes[i];
    } else if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') {
      text += '\n';
    }
  }
  // The parser may step a few bytes past the end of a cut UTF-8 sequence.
  text.append(8, '\0');
  document->Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  return !document->Error();
}

void mark_groups(TiXmlDocument* document, const std::string& name) {
  TiXmlElement* root = first_element(document, "NQ_CLOUD");
  if (root == nullptr) return;
  for (TiXmlNode* node = root->FirstChild("SERVER_GROUP"); node != nullptr;
       node = node->NextSibling("SERVER_GROUP")) {
    TiXmlElement* group = node->ToElement();
    if (group == nullptr) continue;
    const char* group_name = group->Attribute("Name");
    // Every group is written, so an old mark never survives. Groups sharing the name all get 1,
    // one without a `Name` gets 0, and a name that matches none leaves no group marked.
    group->SetAttribute("Default",
                        group_name != nullptr && name == group_name ? 1 : 0);
  }
}

SaveProperty::SaveProperty(std::string bytes, std::string group)
    : bytes_(std::move(bytes)), group_(std::move(group)) {}

std::string SaveProperty::fault(int status, const std::string& after) const {
  // Anything else is a fault whatever the file holds, such as 137 for a run ended by signal 9.
  if (status != 0 && status != 2 && status != 3 && status != 5) {
    return "status " + std::to_string(status);
  }
  if (status != 0) {
    return after == bytes_ ? "" : "a refusal changed the file";
  }
  TiXmlDocument document;
  if (!tinyxml_load(bytes_, &document)) {
    return "status 0 for a file TinyXML does not read";
  }
  mark_groups(&document, group_);
  // The expected bytes are built afresh from `bytes_`, never from `after`, so even a difference in
  // layout counts.
  if (after != tinyxml_save_of(document)) {
    return "the saved file is not TinyXML's own save";
  }
  std::string detail;
  // Only kDiffers is a fault: when the old file did not read strictly, there is nothing to compare
  // with. `Default` on the groups is left out of the comparison, since the save is meant to change
  // it.
  if (compare_strictly(bytes_, after, kGroups, &detail) ==
      StrictVerdict::kDiffers) {
    return "the saved file says otherwise to a strict reader:\n" + detail;
  }
  return "";
}

SaveProperty::PlainSave SaveProperty::plain_save() const {
  TiXmlDocument document;
  if (!tinyxml_load(bytes_, &document)) return PlainSave::kChanges;
  mark_groups(&document, group_);
  const std::string saved = tinyxml_save_of(document);
  // Stricter than `fault`: a file that no strict reader reads also counts as changed.
  if (compare_strictly(bytes_, saved, kGroups) != StrictVerdict::kSame) {
    return PlainSave::kChanges;
  }
  TiXmlDocument again;
  // The marks are already in `saved`, so the second round needs no marking and must give the same
  // bytes.
  return tinyxml_load(saved, &again) && tinyxml_save_of(again) == saved
             ? PlainSave::kKeeps
             : PlainSave::kKeptForStrictReadersOnly;
}

bool SaveProperty::strictly_readable() const {
  return read_strictly(bytes_, kGroups).read;
}

}  // namespace velmora
