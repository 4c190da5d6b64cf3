// SPDX-License-Identifier: MIT
#ifndef VELMORA_TESTING_XML_SHAPES_H_
#define VELMORA_TESTING_XML_SHAPES_H_

#include <string>

class TiXmlNode;

namespace velmora {

/// `levels` elements named x, each inside the one before.
std::string nested(int levels);

/// The depth of the elements below `top` in the tree that TinyXML built:
/// 0 without any, 1 with children only. Walks without recursion, so that
/// it can measure trees that TinyXML itself could not free.
int tree_depth(const TiXmlNode* top);

}  // namespace velmora

#endif  // VELMORA_TESTING_XML_SHAPES_H_
