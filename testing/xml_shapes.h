// SPDX-License-Identifier: MIT
#ifndef VELMORA_TESTING_XML_SHAPES_H_
#define VELMORA_TESTING_XML_SHAPES_H_

#include <string>

class TiXmlNode;

namespace velmora {

/// A configuration of two groups with "b" the default, and the same as a
/// run that chooses "a" saves it.
inline constexpr char kTwoGroups[] =
    "<NQ_CLOUD>\n"
    "    <SERVER_GROUP Name=\"a\" Default=\"0\" />\n"
    "    <SERVER_GROUP Name=\"b\" Default=\"1\" />\n"
    "</NQ_CLOUD>\n";
inline constexpr char kTwoGroupsWithA[] =
    "<NQ_CLOUD>\n"
    "    <SERVER_GROUP Name=\"a\" Default=\"1\" />\n"
    "    <SERVER_GROUP Name=\"b\" Default=\"0\" />\n"
    "</NQ_CLOUD>\n";

/// `levels` elements named x, each inside the one before.
std::string nested(int levels);

/// The depth of the elements below `top` in the tree that TinyXML built:
/// 0 without any, 1 with children only. Walks without recursion, so that
/// it can measure trees that TinyXML itself could not free.
int tree_depth(const TiXmlNode* top);

}  // namespace velmora

#endif  // VELMORA_TESTING_XML_SHAPES_H_
