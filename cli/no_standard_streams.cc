// SPDX-License-Identifier: MIT
// Stand-ins for std::ios_base::Init, linked in its place (the linker's
// --wrap) wherever the binary carries libstdc++, the portable one and the
// default build: TinyXML's header and its library include <iostream>,
// whose static object builds the eight standard streams, and with them
// the classic locale and all its facets, at every start: 44,000
// instructions of a run on the bundled example. The utility prints with C
// stdio and never uses std::cout, std::cerr, std::clog or std::cin; the
// build fails should their definitions ever be linked in
// (cmake/check-standard-streams.cmake). A string stream still works: it
// makes the classic locale itself, on first use.

namespace velmora {

// The names the linker gives the wrapped constructor and destructor.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" void __wrap__ZNSt8ios_base4InitC1Ev(void* /*init*/) {}
extern "C" void __wrap__ZNSt8ios_base4InitD1Ev(void* /*init*/) {}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

}  // namespace velmora
