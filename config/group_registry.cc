#include "config/group_registry.h"

namespace {

// Constructed before main and destroyed at exit, with every record it owns.
GroupRegistry process_registry;

}  // namespace

GroupRegistry& zeph_group_registry() { return process_registry; }
