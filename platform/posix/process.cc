// SPDX-License-Identifier: MIT
#include <sys/resource.h>

#include <csignal>
#include <cstdint>

#include "platform/process.h"

namespace velmora {

// Bytes are bytes on POSIX.
void make_output_binary() {}

void prepare_process(std::size_t stack_bytes) {
  // A write to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  rlimit stack{};
  if (getrlimit(RLIMIT_STACK, &stack) != 0) return;
  const auto wanted = static_cast<rlim_t>(stack_bytes);
  if (stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur < wanted) {
    // An unprivileged process cannot pass the hard limit: 64 MiB wanted under a hard limit of 16
    // MiB gives 16 MiB.
    stack.rlim_cur = stack.rlim_max == RLIM_INFINITY || stack.rlim_max > wanted
                         ? wanted
                         : stack.rlim_max;
    setrlimit(RLIMIT_STACK, &stack);
  }
}

std::size_t stack_room() {
  rlimit stack{};
  if (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY ||
      stack.rlim_cur >= SIZE_MAX) {
    // A limit that cannot be read counts as no limit.
    return SIZE_MAX;
  }
  return static_cast<std::size_t>(stack.rlim_cur);
}

}  // namespace velmora
