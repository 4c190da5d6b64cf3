// SPDX-License-Identifier: MIT
#include "xml/tree_limits.h"

namespace velmora {

int nesting_limit_for(std::size_t stack_size) {
  if (stack_size >= kStackForNestingLimit) return kNestingLimit;
  // Keeps the unsigned subtraction below from wrapping; a 128 KiB stack, for example, gives 64
  // levels.
  if (stack_size <= kStackBase) return 0;
  return static_cast<int>((stack_size - kStackBase) / kStackPerLevel);
}

}  // namespace velmora
