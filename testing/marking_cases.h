// SPDX-License-Identifier: MIT
#ifndef VELMORA_TESTING_MARKING_CASES_H_
#define VELMORA_TESTING_MARKING_CASES_H_

// Files and what choosing a group saves of them, as TinyXML prints the
// marked document: one table, run against the update on its own and against
// the built binary, so that both levels are held to the same bytes.

#include <ostream>

namespace velmora {

struct MarkingCase {
  const char* name;
  const char* file;
  const char* group;
  const char* saved;
};

// Named in the test list by its name, not its bytes.
inline void PrintTo(const MarkingCase& c, std::ostream* out) { *out << c.name; }

inline constexpr MarkingCase kMarkingCases[] = {
    {"ADeclarationCommentsServersAndStrayElements",
     "<?xml version=\"1.0\"?>\n"
     "<!-- servers -->\n"
     "<NQ_CLOUD>\n"
     "  <SERVER_GROUP Name=\"alpha\" Default=\"1\"><SERVER Name=\"s\" "
     "URL=\"u\"/></SERVER_GROUP>\n"
     "  <SERVER_GROUP Name='beta' Default=\"TRUE\" Zone=\"x &amp; y\"/>\n"
     "  <SERVER_GROUP Name=\"gamma\"/>\n"
     "  <SERVER_GROUP Default=\"1\"/>\n"
     "  <!--SERVER_GROUP-->\n"
     "  <SERVER Name=\"stray\" URL=\"x\">text</SERVER>\n"
     "</NQ_CLOUD>\n",
     "gamma",
     "<?xml version=\"1.0\" ?>\n"
     "<!-- servers -->\n"
     "<NQ_CLOUD>\n"
     "    <SERVER_GROUP Name=\"alpha\" Default=\"0\">\n"
     "        <SERVER Name=\"s\" URL=\"u\" />\n"
     "    </SERVER_GROUP>\n"
     "    <SERVER_GROUP Name=\"beta\" Default=\"0\" Zone=\"x &amp; y\" />\n"
     "    <SERVER_GROUP Name=\"gamma\" Default=\"1\" />\n"
     "    <SERVER_GROUP Default=\"0\" />\n"
     "    <!--SERVER_GROUP-->\n"
     "    <SERVER Name=\"stray\" URL=\"x\">text</SERVER>\n"
     "</NQ_CLOUD>\n"},
    // A Default that is there changes in place, a new one comes last.
    {"InPlaceOrAfterTheLastAttribute",
     "<NQ_CLOUD><SERVER_GROUP Default='TRUE' Name='a' Zone='z'/>"
     "<SERVER_GROUP Name='b' Zone='z'/></NQ_CLOUD>",
     "b",
     "<NQ_CLOUD>\n"
     "    <SERVER_GROUP Default=\"0\" Name=\"a\" Zone=\"z\" />\n"
     "    <SERVER_GROUP Name=\"b\" Zone=\"z\" Default=\"1\" />\n"
     "</NQ_CLOUD>\n"},
    // Every group of the name, and no other: names compare byte for byte.
    {"EveryGroupOfTheNameByteForByte",
     "<NQ_CLOUD><SERVER_GROUP Name='a'/><SERVER_GROUP Name='b' Default='1'/>"
     "<SERVER_GROUP Name='a' Default='true'/><SERVER_GROUP Name='A'/>"
     "<SERVER_GROUP Name='a '/><SERVER_GROUP Name='ab'/><SERVER_GROUP/>"
     "</NQ_CLOUD>",
     "a",
     "<NQ_CLOUD>\n"
     "    <SERVER_GROUP Name=\"a\" Default=\"1\" />\n"
     "    <SERVER_GROUP Name=\"b\" Default=\"0\" />\n"
     "    <SERVER_GROUP Name=\"a\" Default=\"1\" />\n"
     "    <SERVER_GROUP Name=\"A\" Default=\"0\" />\n"
     "    <SERVER_GROUP Name=\"a \" Default=\"0\" />\n"
     "    <SERVER_GROUP Name=\"ab\" Default=\"0\" />\n"
     "    <SERVER_GROUP Default=\"0\" />\n"
     "</NQ_CLOUD>\n"},
    // Only the groups directly below the first root: not a nested one, not
    // a comment or a server so named, not a second root's.
    {"OnlyTheGroupsDirectlyBelowTheFirstRoot",
     "<!--x--><NQ_CLOUD><!--SERVER_GROUP--><SERVER Name='s' URL='u' "
     "Default='7'/><SERVER_GROUP Name='a'><SERVER_GROUP Name='a'/>"
     "</SERVER_GROUP></NQ_CLOUD><NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>",
     "a",
     "<!--x-->\n"
     "<NQ_CLOUD>\n"
     "    <!--SERVER_GROUP-->\n"
     "    <SERVER Name=\"s\" URL=\"u\" Default=\"7\" />\n"
     "    <SERVER_GROUP Name=\"a\" Default=\"1\">\n"
     "        <SERVER_GROUP Name=\"a\" />\n"
     "    </SERVER_GROUP>\n"
     "</NQ_CLOUD>\n"
     "<NQ_CLOUD>\n"
     "    <SERVER_GROUP Name=\"a\" />\n"
     "</NQ_CLOUD>\n"},
};

}  // namespace velmora

#endif  // VELMORA_TESTING_MARKING_CASES_H_
