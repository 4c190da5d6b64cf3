// SPDX-License-Identifier: MIT
#ifndef VELMORA_CLI_ENTRY_H_
#define VELMORA_CLI_ENTRY_H_

#include <vector>

namespace velmora {

/// The program's own run, after its entry point made the arguments UTF-8:
/// `exact[i]` is false where the system's text of `argv[i]` had no UTF-8
/// form. Each program links one definition.
int run_entry(int argc, char** argv, const std::vector<bool>& exact);

}  // namespace velmora

#endif  // VELMORA_CLI_ENTRY_H_
