#include "update/default_group.h"

#include <tinyxml.h>

#include <cstring>
#include <exception>

#include "config/document_loader.h"
#include "config/group_registry.h"
#include "update/safe_save.h"

ResultCode zeph_set_xml_default_group_name(const char* path, const char* name) {
  if (path == nullptr || *path == '\0' || name == nullptr || *name == '\0') {
    return kResultRefused;
  }
  try {
    TiXmlDocument document(path);
    if (zeph_load_document(document, path) != kResultOk) return kResultRefused;
    const ResultCode marked = zeph_mark_default_group(&document, name);
    if (marked != kResultOk) return marked;
    return zeph_save_document(document, path);
  } catch (const std::exception&) {
    // Out of memory while marking: the file has not been touched.
    return kResultRefused;
  }
}

ResultCode zeph_mark_default_group(TiXmlDocument* document, const char* name) {
  if (document == nullptr) return kResultRefused;
  TiXmlNode* root = document->FirstChild(kRootElement);
  if (root == nullptr) return kResultRefused;
  for (TiXmlNode* node = root->FirstChild(kGroupElement); node != nullptr;
       node = node->NextSibling(kGroupElement)) {
    TiXmlElement* group = node->ToElement();
    if (group == nullptr) continue;  // a comment or text so named
    const char* group_name = group->Attribute(kNameAttribute);
    const bool chosen =
        group_name != nullptr && std::strcmp(group_name, name) == 0;
    group->SetAttribute(kDefaultAttribute, chosen ? 1 : 0);
  }
  return kResultOk;
}
