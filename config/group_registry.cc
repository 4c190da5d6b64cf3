// SPDX-License-Identifier: MIT
#include "config/group_registry.h"

namespace velmora {
namespace {

// Constructed before main and destroyed at exit, with every record it owns.
GroupRegistry the_registry;

}  // namespace

GroupRegistry& process_registry() { return the_registry; }

}  // namespace velmora
