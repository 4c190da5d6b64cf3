// SPDX-License-Identifier: MIT
#include "cli/front_end.h"

int main(int argc, char** argv) { return velmora::run_utility(argc, argv); }
