// SPDX-License-Identifier: MIT
#include "update/kept_parse.h"

#include "config/group_name_check.h"
#include "xml/document_loader.h"
#include "xml/tinyxml_scan.h"

namespace velmora {

// Keeps the tree and bytes of a successful check so that the update need not parse again. check
// comes first; when the name is refused it drops the bytes, and take_over then finds nothing to
// compare. take_over works once for each check: a second call returns null and clears the tree
// handed out before.
ResultCode KeptParse::check(GroupRegistry& registry, const char* path,
                            const char* name) {
  if (load_document(document_, path, nullptr, &text_) != LoadOutcome::kLoaded)
    return kResultRefused;
  const ResultCode checked = check_group_name_in(registry, document_, name);
  if (checked != kResultOk) text_.reset();
  return checked;
}

TiXmlDocument* KeptParse::take_over(const char* path, FileVersion* version) {
  // The kept text ends in 1 + kTextPadding zero bytes that are not in the file, so they are left
  // out of the comparison. The null test comes first, so the subtraction is not reached without a
  // text.
  const bool same =
      text_.data() != nullptr &&
      file_holds(path, text_.data(), text_.size() - 1 - kTextPadding, version);
  text_.reset();
  if (same) return &document_;
  document_.Clear();
  return nullptr;
}

}  // namespace velmora
