// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include <cstdint>

#include "platform/process.h"

namespace velmora {

// The stack is as large as the executable reserved at link time; nothing
// to raise. A missing drive or disk must fail the open, not wait on a
// dialog box that nobody at an installer's console will answer.
void prepare_process(std::size_t /*stack_bytes*/) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void make_output_binary() { _setmode(_fileno(stdout), _O_BINARY); }

std::size_t stack_room() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  if (high <= low) return SIZE_MAX;
  return static_cast<std::size_t>(high - low);
}

}  // namespace velmora
