// SPDX-License-Identifier: MIT
#include "xml/tree_limits.h"

namespace velmora {

int nesting_limit_for(std::size_t stack_room) {
  if (stack_room >= kStackForNestingLimit) return kNestingLimit;
  if (stack_room <= kStackBase) return 0;
  return static_cast<int>((stack_room - kStackBase) / kStackPerLevel);
}

}  // namespace velmora
