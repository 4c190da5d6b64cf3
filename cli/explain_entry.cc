// SPDX-License-Identifier: MIT
#include "cli/entry.h"
#include "cli/explain.h"
#include "platform/process.h"

namespace velmora {

int run_entry(int argc, char** argv, const std::vector<bool>& exact) {
  make_output_binary();
  return run_explain(argc, argv, exact);
}

}  // namespace velmora
