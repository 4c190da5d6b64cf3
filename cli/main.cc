// SPDX-License-Identifier: MIT
#include "cli/front_end.h"
#include "fs/process.h"
#include "xml/nesting_scan.h"

int main(int argc, char** argv) {
  velmora::prepare_process(velmora::kStackForNestingLimit);
  return velmora::run_utility(argc, argv);
}
