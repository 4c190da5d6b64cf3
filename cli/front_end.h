// SPDX-License-Identifier: MIT
#ifndef VELMORA_CLI_FRONT_END_H_
#define VELMORA_CLI_FRONT_END_H_

namespace velmora {

/// Runs the utility on `argv[1]` (the configuration file) and `argv[2]` (the
/// group name); later arguments are ignored. Checks the name, then sets the
/// default group; prints the usage line, the failure line of the first step
/// that failed, or nothing, on standard output only. Returns the exit
/// status: 0, or the failing step's code (2, 3 or 5). With `exact` false,
/// the path or the name is not what was given (the system's text of it
/// has no UTF-8 form): the check fails as for a path that names no file,
/// and nothing is opened.
int run_utility(int argc, char** argv, bool exact = true);

}  // namespace velmora

#endif  // VELMORA_CLI_FRONT_END_H_
