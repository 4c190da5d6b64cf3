// SPDX-License-Identifier: MIT
#include "testing/xml_shapes.h"

#include <tinyxml.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora {

// Builds nested XML text and measures the depth of a parsed tree: nested(2) gives
// "<x><x></x></x>", and tree_depth of the document parsed from it is 2.
std::string nested(int levels) {
  std::string open;
  std::string close;
  for (int i = 0; i < levels; ++i) {
    open += "<x>";
    close += "</x>";
  }
  return open + close;
}

int tree_depth(const TiXmlNode* top) {
  int deepest = 0;
  // Nodes whose children are still to be visited, with their depths; this stack is on the heap, so
  // depth does not use up the call stack.
  std::vector<std::pair<const TiXmlNode*, int>> pending{{top, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
         child = child->NextSibling()) {
      if (child->ToElement() == nullptr) continue;
      deepest = std::max(deepest, depth + 1);
      pending.emplace_back(child, depth + 1);
    }
  }
  return deepest;
}

}  // namespace velmora
