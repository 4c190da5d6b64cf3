// SPDX-License-Identifier: MIT
// What a run of the utility is held to, one configuration at a time, by the
// tests and the fuzz target alike: a save with status 0 holds TinyXML's own
// save of the marked tree, and says to a strict reader what the file said
// before; a refusal leaves the file as it was. For a refusal it also tells
// whether the save would have kept every value. The tree, its marks and its
// save come from TinyXML's own calls, not from the utility's code, which
// they check.
#ifndef VELMORA_TESTING_SAVE_PROPERTY_H_
#define VELMORA_TESTING_SAVE_PROPERTY_H_

#include <string>

class TiXmlDocument;

namespace velmora {

/// What TinyXML's own SaveFile writes for `document`.
std::string tinyxml_save_of(const TiXmlDocument& document);

/// TinyXML's reading of `bytes` as its LoadFile reads a file (CR LF and a
/// lone CR as LF, the encoding its own), with no check before it; false
/// where it fails.
bool tinyxml_load(const std::string& bytes, TiXmlDocument* document);

/// Marks the groups of `document` for `name` as the design does:
/// `Default` "1" on each SERVER_GROUP element below the first top-level
/// NQ_CLOUD element whose `Name` is `name`, "0" on every other.
void mark_groups(TiXmlDocument* document, const std::string& name);

class SaveProperty {
 public:
  /// The file's bytes before a run that chooses `group`.
  SaveProperty(std::string bytes, std::string group);

  /// After a run that gave `status`, the file holding `after`: empty when
  /// the run kept its promise, else what it broke.
  std::string fault(int status, const std::string& after) const;

  /// What TinyXML's load, mark and save, with no check, would make of the
  /// file.
  enum class PlainSave {
    /// A file that says otherwise to a strict reader, or none.
    kChanges,
    /// One that says the same to a strict reader, but that TinyXML reads
    /// otherwise: it saves it again changed.
    kKeptForStrictReadersOnly,
    /// One that says the same to a strict reader, and that TinyXML reads
    /// back as it is, saving it again unchanged: every value kept.
    kKeeps,
  };
  PlainSave plain_save() const;

  /// Whether a strict reader reads the file at all: where it does not, no
  /// save can be told to have changed what it says.
  bool strictly_readable() const;

 private:
  std::string bytes_;
  std::string group_;
};

}  // namespace velmora

#endif  // VELMORA_TESTING_SAVE_PROPERTY_H_
