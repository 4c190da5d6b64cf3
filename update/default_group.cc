// SPDX-License-Identifier: MIT
#include "update/default_group.h"

#include <tinyxml.h>

#include <cstring>
#include <exception>

#include "config/group_registry.h"
#include "update/save_document.h"
#include "xml/document_loader.h"

using velmora::kResultOk;
using velmora::kResultRefused;

ResultCode zeph_set_xml_default_group_name(const char* path, const char* name) {
  if (path == nullptr || *path == '\0' || name == nullptr || *name == '\0') {
    return kResultRefused;
  }
  try {
    TiXmlDocument document(path);
    std::size_t file_size = 0;
    if (velmora::load_document(document, path, &file_size) !=
        velmora::LoadOutcome::kLoaded) {
      return kResultRefused;
    }
    const ResultCode marked = zeph_mark_default_group(&document, name);
    if (marked != kResultOk) return marked;
    return velmora::save_document(document, path, file_size);
  } catch (const std::exception&) {
    // Out of memory while marking: the file has not been touched.
    return kResultRefused;
  }
}

ResultCode zeph_mark_default_group(TiXmlDocument* document, const char* name) {
  if (document == nullptr) return kResultRefused;
  TiXmlNode* root = document->FirstChild(velmora::kRootElement);
  if (root == nullptr) return kResultRefused;
  for (TiXmlNode* node = root->FirstChild(velmora::kGroupElement);
       node != nullptr; node = node->NextSibling(velmora::kGroupElement)) {
    TiXmlElement* group = node->ToElement();
    if (group == nullptr) continue;  // a comment or text so named
    const char* group_name = group->Attribute(velmora::kNameAttribute);
    const bool chosen =
        group_name != nullptr && std::strcmp(group_name, name) == 0;
    group->SetAttribute(velmora::kDefaultAttribute, chosen ? 1 : 0);
  }
  return kResultOk;
}
