// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_PROCESS_H_
#define VELMORA_PLATFORM_PROCESS_H_

#include <cstddef>

namespace velmora {

/// Sets the process up for a run: a write to a closed pipe fails with an
/// error instead of ending the process, so that a reader that went away
/// never changes the exit status; and the stack may grow to `stack_bytes`
/// where the hard limit allows.
void prepare_process(std::size_t stack_bytes);

/// Makes standard output take bytes as they are (on Windows, not text
/// mode's line ends), for a program that writes a file's bytes there.
void make_output_binary();

/// How many bytes the stack may grow to; SIZE_MAX without a limit.
std::size_t stack_room();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_PROCESS_H_
