// SPDX-License-Identifier: MIT
#include "platform/save_plan.h"

namespace velmora {

SaveChoice choose_save(const SaveFacts& facts) {
  SaveChoice choice;
  if (!facts.regular) {
    choice.refusal = ReplaceFailure::kNotRegularFile;
    return choice;
  }
  if (!facts.takes_writes) {
    choice.refusal = ReplaceFailure::kNotWritable;
    return choice;
  }
  // A new file would change what other users of the file see.
  if (facts.links > 1) {
    choice.reason = InPlaceReason::kHardLinks;
  } else if (facts.folder_append_only) {
    choice.reason = InPlaceReason::kDirectoryAppendOnly;
  } else if (!facts.folder_writable) {
    choice.reason = InPlaceReason::kDirectoryNotWritable;
  } else if (!facts.owner_kept) {
    choice.reason = InPlaceReason::kOwnerNotKept;
  } else if (!facts.attributes_kept) {
    choice.reason = InPlaceReason::kAttributesNotKept;
  } else if (!facts.same_mount) {
    choice.reason = InPlaceReason::kRenameRefused;
  }
  if (choice.reason == InPlaceReason::kNone) return choice;
  choice.way = SaveWay::kInPlace;
  // Checked by the rewrite before it writes a byte.
  if (!facts.set_id_kept) {
    choice.refusal = ReplaceFailure::kMode;
  } else if (!facts.capability_kept) {
    choice.refusal = ReplaceFailure::kAttributes;
  }
  return choice;
}

}  // namespace velmora
