// SPDX-License-Identifier: MIT
#include "cli/entry.h"
#include "cli/explain.h"

namespace velmora {

// Implements run_entry by passing its arguments to run_explain and returning its status.
int run_entry(int argc, char** argv, const std::vector<bool>& exact) {
  return run_explain(argc, argv, exact);
}

}  // namespace velmora
