// SPDX-License-Identifier: MIT
#include <vector>

#include "cli/entry.h"
#include "platform/process.h"
#include "xml/tree_limits.h"

// Prepares the process before calling run_entry, and marks each argument as exact, argv[0]
// included.
int main(int argc, char** argv) {
  velmora::prepare_process(velmora::kStackForNestingLimit);
  return velmora::run_entry(
      argc, argv, std::vector<bool>(static_cast<std::size_t>(argc), true));
}
