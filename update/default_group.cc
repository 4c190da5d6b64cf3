// SPDX-License-Identifier: MIT
#include "update/default_group.h"

#include <tinyxml.h>

#include <cstring>
#include <exception>

#include "config/group_registry.h"
#include "platform/file_lock.h"
#include "update/kept_parse.h"
#include "update/save_document.h"
#include "xml/document_loader.h"

namespace velmora {
namespace {

// Rounds of load, mark and save when another program keeps writing the
// file between the load and the replacement.
constexpr int kRounds = 5;

// Marks `document` for `name` and counts the groups that bear it.
ResultCode mark_groups(TiXmlDocument* document, const char* name, int* chosen) {
  *chosen = 0;
  if (document == nullptr) return kResultRefused;
  TiXmlNode* root = document->FirstChild(kRootElement);
  if (root == nullptr) return kResultRefused;
  for (TiXmlNode* node = root->FirstChild(kGroupElement); node != nullptr;
       node = node->NextSibling(kGroupElement)) {
    TiXmlElement* group = node->ToElement();
    if (group == nullptr) continue;  // a comment or text so named
    const char* group_name = group->Attribute(kNameAttribute);
    const bool is_chosen =
        group_name != nullptr && std::strcmp(group_name, name) == 0;
    group->SetAttribute(kDefaultAttribute, is_chosen ? 1 : 0);
    if (is_chosen) ++*chosen;
  }
  return kResultOk;
}

}  // namespace

ResultCode set_default_group(const char* path, const char* name,
                             KeptParse* kept) {
  if (path == nullptr || *path == '\0' || name == nullptr || *name == '\0') {
    return kResultRefused;
  }
  try {
    // Other runs on this file wait here until this one is done; whoever
    // else holds the lock past the wait keeps the file as it is.
    FileLock lock;
    switch (lock.acquire(path)) {
      case LockOutcome::kHeld:
        break;
      case LockOutcome::kNoFile:
        return kResultRefused;  // it no longer loads
      case LockOutcome::kBusy:
        return kResultSaveFailed;
    }
    for (int round = 0; round < kRounds; ++round) {
      TiXmlDocument fresh;
      FileVersion loaded;
      TiXmlDocument* document = round == 0 && kept != nullptr
                                    ? kept->take_over(path, &loaded)
                                    : nullptr;
      if (document == nullptr) {
        if (load_document(fresh, path, &loaded) != LoadOutcome::kLoaded) {
          return kResultRefused;
        }
        document = &fresh;
      }
      int chosen = 0;
      const ResultCode marked = mark_groups(document, name, &chosen);
      if (marked != kResultOk) return marked;
      // The file changed since the check: saving would leave no default.
      if (chosen == 0) return kResultRefused;
      ReplaceResult report;
      const ResultCode saved = save_document(*document, path, loaded, &report);
      if (report.failure != ReplaceFailure::kChanged) return saved;
    }
    return kResultSaveFailed;  // the file kept changing under this run
  } catch (const std::exception&) {
    // Out of memory while marking: the file has not been touched.
    return kResultRefused;
  }
}

}  // namespace velmora

ResultCode zeph_set_xml_default_group_name(const char* path, const char* name) {
  return velmora::set_default_group(path, name, nullptr);
}

ResultCode zeph_mark_default_group(TiXmlDocument* document, const char* name) {
  int chosen = 0;
  return velmora::mark_groups(document, name, &chosen);
}
