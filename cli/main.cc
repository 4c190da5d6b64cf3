// SPDX-License-Identifier: MIT
#include "cli/front_end.h"
#include "platform/process.h"
#include "xml/tree_limits.h"

int main(int argc, char** argv) {
  velmora::prepare_process(velmora::kStackForNestingLimit);
  // `exact` keeps its default of true: argv's bytes are taken as given, unconverted.
  return velmora::run_utility(argc, argv);
}
