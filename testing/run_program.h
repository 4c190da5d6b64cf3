// SPDX-License-Identifier: MIT
#ifndef VELMORA_TESTING_RUN_PROGRAM_H_
#define VELMORA_TESTING_RUN_PROGRAM_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora {

struct RunOptions {
  /// Run as an unprivileged user: "nobody" when the tests run as root,
  /// else the current user, who is unprivileged already.
  bool unprivileged = false;
  /// RLIMIT_FSIZE in bytes, with SIGXFSZ ignored, so that a write past it
  /// fails as on a full disk; 0 for none.
  unsigned long file_size_limit = 0;
  /// With `file_size_limit`, SIGXFSZ left as it is by default: a write past
  /// the limit then ends the process unless it ignores the signal itself.
  bool size_signal_default = false;
  /// RLIMIT_AS in bytes; 0 for none.
  unsigned long address_space_limit = 0;
  /// RLIMIT_STACK in bytes, soft and hard alike; 0 for none.
  unsigned long stack_limit = 0;
  /// With `stack_limit`, only the soft limit is lowered.
  bool stack_limit_soft_only = false;
  /// With `stack_limit`, the hard limit instead, when not 0.
  unsigned long stack_hard_limit = 0;
  /// Standard output is a pipe that nobody reads any more.
  bool stdout_closed_pipe = false;
  /// Standard input is closed rather than /dev/null, so that the first
  /// file the program opens gets descriptor 0.
  bool stdin_closed = false;
  /// A signal that the program starts with blocked and already pending, as
  /// a caller that blocks it leaves it; 0 for none.
  int blocked_pending_signal = 0;
};

struct RunResult {
  /// The exit status, or 128 + the signal that ended the program.
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs `argv[0]` with `argv` (no shell), standard input closed, and
/// collects both output streams.
RunResult run_program(const std::vector<std::string>& argv,
                      const RunOptions& options = {});

/// Runs the built utility with `args` after the program name.
RunResult run_velmora(const std::vector<std::string>& args,
                      const RunOptions& options = {});

/// Runs the built companion, velmora-explain, with `args`.
RunResult run_velmora_explain(const std::vector<std::string>& args,
                              const RunOptions& options = {});

/// The command line that runs the built companion with `args` under strace
/// with `strace_options`, its trace to `trace`.
std::vector<std::string> traced_explain_command(
    const std::vector<std::string>& strace_options,
    const std::vector<std::string>& args, const std::string& trace);

/// Runs `body` in a child process under `options` and returns the child's
/// exit status: what `body` returned (0 to 125), or 128 + a signal.
int run_in_child(const std::function<int()>& body,
                 const RunOptions& options = {});

/// The user and group that an unprivileged run takes.
uid_t unprivileged_uid();
gid_t unprivileged_gid();

/// Whether the tests run as root, and so can give files to other users.
bool running_as_root();

/// Whether they run as the machine's root, which alone sets inode flags
/// (immutable, append-only) and trusted.* attributes: not uid 0 in a user
/// namespace of its own (sbuild's unshare mode), which the kernel refuses
/// them though it may give files away and run cases as `nobody`.
bool root_of_the_machine();

/// Whether this build runs under AddressSanitizer, which neither valgrind
/// nor ptrace can run beside.
bool built_with_sanitizers();

/// Whether the tests and the utility run under qemu-user (a cross build),
/// which takes address space and stack by rules of its own, whatever the
/// limits, and keeps the first real-time signals for itself.
constexpr bool under_emulator() {
#ifdef VELMORA_UNDER_EMULATOR
  return true;
#else
  return false;
#endif
}

/// The start of a command line that runs a program under strace, quietly,
/// with its trace to `trace`; a sanitized program's leak check is turned off,
/// since it cannot run under ptrace.
std::vector<std::string> strace_command(const std::string& trace = "/dev/null");

/// Whether strace can trace programs here.
bool strace_works();

/// The command line that runs the built utility with `args` under strace
/// with `strace_options`, its trace to `trace`.
std::vector<std::string> traced_command(
    const std::vector<std::string>& strace_options,
    const std::vector<std::string>& args,
    const std::string& trace = "/dev/null");

/// Runs that command line.
RunResult run_traced_velmora(const std::vector<std::string>& strace_options,
                             const std::vector<std::string>& args,
                             const std::string& trace = "/dev/null");

/// What a run of the built utility choosing `name` makes of a file of
/// `bytes` (the run is expected to succeed).
std::string print_of(const std::string& bytes, const char* name);

/// Whether `file` is `document`, then perhaps blanks, then perhaps the
/// journal of an interrupted rewrite in place, to its end: what a kill
/// mid-rewrite may leave.
bool document_then_journal(const std::string& file,
                           const std::string& document);

/// The calls of the system call `call` (of every one, when empty) that the
/// built utility makes when run with `args`, in order, each a line as strace
/// shows it; `*status` gets the run's exit status.
std::vector<std::string> calls_of_run(const std::string& call,
                                      const std::vector<std::string>& args,
                                      int* status);

}  // namespace velmora

#endif  // VELMORA_TESTING_RUN_PROGRAM_H_
