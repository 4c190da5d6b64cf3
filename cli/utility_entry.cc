// SPDX-License-Identifier: MIT
#include "cli/entry.h"
#include "cli/front_end.h"

namespace velmora {

// Only the path and the name are used, and so need to be taken exactly.
int run_entry(int argc, char** argv, const std::vector<bool>& exact) {
  const bool taken = argc < 3 || (exact[1] && exact[2]);
  return run_utility(argc, argv, taken);
}

}  // namespace velmora
