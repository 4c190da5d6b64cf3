// SPDX-License-Identifier: MIT
// What a run of the utility is held to, one configuration at a time, by the
// tests and the fuzz target alike: a save with status 0 holds TinyXML's own
// save of the marked tree, and says to a strict reader what the file said
// before; a refusal leaves the file as it was. For a refusal it also tells
// which rule refused and whether the save would have kept every value.
#ifndef VELMORA_TESTING_SAVE_PROPERTY_H_
#define VELMORA_TESTING_SAVE_PROPERTY_H_

#include <tinyxml.h>

#include <string>

#include "xml/document_loader.h"

namespace velmora {

class SaveProperty {
 public:
  /// Reads the file at `path`, about to be run on with `group`, as the
  /// utility reads it.
  SaveProperty(const std::string& path, std::string group);

  /// How the utility's loader took the file.
  LoadOutcome outcome() const { return outcome_; }

  /// After a run that gave `status`, the file holding `after`: empty when
  /// the run kept its promise, else what it broke.
  std::string fault(int status, const std::string& after);

  /// After a refusal with `status`: the rule that refused, for reports.
  std::string refusal_rule(int status) const;

  /// What the plain load, mark and save, with no check, would have made
  /// of the file.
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
  std::string path_;
  std::string group_;
  std::string bytes_;
  TiXmlDocument loaded_;
  LoadOutcome outcome_;
};

/// What TinyXML's own SaveFile writes for `document`.
std::string tinyxml_save_of(const TiXmlDocument& document);

}  // namespace velmora

#endif  // VELMORA_TESTING_SAVE_PROPERTY_H_
