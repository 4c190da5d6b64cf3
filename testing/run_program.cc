// SPDX-License-Identifier: MIT
#include "testing/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/temp_folder.h"

namespace velmora {

namespace {

// Takes one chunk of up to 4096 bytes. End of stream and a failed read both clear `*open`, which
// takes the descriptor out of the poll loop in `run_program`.
void read_into(int fd, std::string* out, bool* open) {
  char chunk[4096];
  const ssize_t got = read(fd, chunk, sizeof chunk);
  if (got > 0) {
    out->append(chunk, static_cast<std::size_t>(got));
  } else {
    *open = false;
  }
}

}  // namespace

bool running_as_root() { return geteuid() == 0; }

bool root_of_the_machine() {
  if (!running_as_root()) return false;
  // The initial user namespace maps every id to itself.
  std::ifstream map("/proc/self/uid_map");
  unsigned long long inside = 1;
  unsigned long long outside = 1;
  unsigned long long count = 0;
  // A map line "0 0 4294967295" passes; one such as "0 100000 65536", root only inside a user
  // namespace, fails on `outside`. A file that cannot be opened or parsed gives false.
  return static_cast<bool>(map >> inside >> outside >> count) && inside == 0 &&
         outside == 0 && count == 4294967295ULL;
}

// GCC defines the macro, Clang answers through `__has_feature`. The inner test stands on its own
// line because a compiler without `__has_feature` could not parse it within the same condition.
// Only the address sanitizer is looked for.
bool built_with_sanitizers() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Only a prefix: the caller appends further strace options, then the program and its arguments.
// Leak detection is switched off for the traced program because LeakSanitizer cannot work under
// ptrace.
std::vector<std::string> strace_command(const std::string& trace) {
  return {"/usr/bin/strace",
          "-f",
          "-qq",
          "-o",
          trace,
          "-E",
          "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
}

// A strace that cannot be executed gives 127 here, and one that is refused ptrace a nonzero status
// of its own, so both count as not working.
bool strace_works() {
  std::vector<std::string> argv = strace_command();
  argv.emplace_back("/bin/true");
  return run_program(argv).status == 0;
}

// The order matters: strace takes its options only before the program's name, and hands whatever
// follows it to the program.
std::vector<std::string> traced_command(
    const std::vector<std::string>& strace_options,
    const std::vector<std::string>& args, const std::string& trace) {
  std::vector<std::string> argv = strace_command(trace);
  argv.insert(argv.end(), strace_options.begin(), strace_options.end());
  argv.emplace_back(VELMORA_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult run_traced_velmora(const std::vector<std::string>& strace_options,
                             const std::vector<std::string>& args,
                             const std::string& trace) {
  return run_program(traced_command(strace_options, args, trace));
}

std::string print_of(const std::string& bytes, const char* name) {
  const TempFolder temp;
  const std::string path = temp.write("cloud.xml", bytes);
  EXPECT_EQ(run_velmora({path, name}).status, 0);
  return read_file(path);
}

// After the document only spaces may come, up to the journal or the end of the file. With a
// document of 5 bytes and the journal at 8, bytes 5 to 7 must be spaces: the first other byte is
// then at 8, and 8 >= 8 holds. A newline at 6 gives false.
bool document_then_journal(const std::string& file,
                           const std::string& document) {
  if (file.compare(0, document.size(), document) != 0) return false;
  std::size_t end = file.find("<!-- velmora journal ", document.size());
  if (end == std::string::npos) {
    end = file.size();
  } else if (file.size() < 5 ||
             file.compare(file.size() - 5, 5, "\n-->\n") != 0) {
    // A journal has to be closed by the file's very last bytes; one cut short, or followed by
    // more, is refused.
    return false;
  }
  return file.find_first_not_of(' ', document.size()) >= end;
}

// `call` is a single system call's name, or empty to trace them all. A call that strace splits
// between processes counts once, since its "resumed" line lacks the name followed by a
// parenthesis.
std::vector<std::string> calls_of_run(const std::string& call,
                                      const std::vector<std::string>& args,
                                      int* status) {
  const TempFolder temp;
  const std::string trace = temp.file("trace");
  const std::vector<std::string> options =
      call.empty() ? std::vector<std::string>{}
                   : std::vector<std::string>{"-e", "trace=" + call};
  *status = run_traced_velmora(options, args, trace).status;
  std::vector<std::string> calls;
  std::istringstream lines(read_file(trace));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(call + "(") != std::string::npos) calls.push_back(line);
  }
  return calls;
}

uid_t unprivileged_uid() {
  if (!running_as_root()) return getuid();
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}

gid_t unprivileged_gid() {
  if (!running_as_root()) return getgid();
  const group* nogroup = getgrnam("nogroup");
  return nogroup != nullptr ? nogroup->gr_gid : 65534;
}

namespace {

// Limits and the user that `options` ask for, in a child about to run.
bool take_options(const RunOptions& options) {
  if (options.file_size_limit != 0) {
    // Writing past the limit raises SIGXFSZ, which kills by default; ignored, the write fails with
    // EFBIG instead. An ignored signal stays ignored across exec.
    signal(SIGXFSZ, options.size_signal_default ? SIG_DFL : SIG_IGN);
    const rlimit limit{options.file_size_limit, options.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  }
  if (options.address_space_limit != 0) {
    const rlimit limit{options.address_space_limit,
                       options.address_space_limit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  }
  if (options.stack_limit != 0) {
    rlimit limit{options.stack_limit, options.stack_limit};
    // With a `stack_limit` of 65536, soft only, the hard limit stays as inherited; a
    // `stack_hard_limit` of 1048576 then overrides it, giving 65536 soft and 1048576 hard.
    if (options.stack_limit_soft_only) {
      rlimit current{};
      if (getrlimit(RLIMIT_STACK, &current) != 0) return false;
      limit.rlim_max = current.rlim_max;
    }
    if (options.stack_hard_limit != 0)
      limit.rlim_max = options.stack_hard_limit;
    if (setrlimit(RLIMIT_STACK, &limit) != 0) return false;
  }
  if (options.blocked_pending_signal != 0) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, options.blocked_pending_signal);
    // Blocked before it is raised, or it would act on this child at once. Both the mask and the
    // pending signal survive exec, so the program starts with it waiting.
    if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) return false;
    if (raise(options.blocked_pending_signal) != 0) return false;
  }
  if (options.stdout_closed_pipe) {
    int unread[2];
    if (pipe(unread) != 0) return false;
    // With no reader left, a write to standard output raises SIGPIPE, or fails with EPIPE where
    // that is ignored.
    close(unread[0]);
    dup2(unread[1], STDOUT_FILENO);
    close(unread[1]);
  }
  return true;
}

// The user changes last: once root is given up, the groups could no longer be set.
bool become_unprivileged() {
  return setgroups(0, nullptr) == 0 && setgid(unprivileged_gid()) == 0 &&
         setuid(unprivileged_uid()) == 0;
}

// A death by signal is told as a shell does: SIGKILL, 9, gives 137.
int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// The body works on a copy of the memory, so the parent sees only its return value, cut to 8 bits:
// 256 would read as 0. A status of 126 can also mean that the options could not be applied.
int run_in_child(const std::function<int()>& body, const RunOptions& options) {
  const pid_t child = fork();
  if (child == 0) {
    if (!take_options(options)) _exit(126);
    if (options.unprivileged && running_as_root() && !become_unprivileged()) {
      _exit(126);
    }
    // `_exit` keeps the child from flushing stdio buffers copied from the parent and from running
    // its exit handlers.
    _exit(body());
  }
  if (child < 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return exit_status(status);
}

// Status 126 means the child could not be set up, 127 that the program could not be executed.
RunResult run_program(const std::vector<std::string>& argv,
                      const RunOptions& options) {
  RunResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  const pid_t child = fork();
  if (child == 0) {
    // Default dispositions, whatever the test runner set.
    signal(SIGPIPE, SIG_DFL);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    if (options.stdin_closed) close(STDIN_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // Comes after the redirections, since `stdout_closed_pipe` replaces the capture pipe, and
    // before root is given up, which raising a hard limit needs.
    if (!take_options(options)) _exit(126);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (options.unprivileged && running_as_root()) {
      // Opened while still root: the build folder may lie where the
      // unprivileged user cannot reach (below /root, say), and running the
      // program from an open descriptor needs no path to it.
      const int program = open(args[0], O_RDONLY | O_CLOEXEC);
      if (program < 0 || !become_unprivileged()) _exit(126);
      fexecve(program, args.data(), environ);
      _exit(127);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held a write end, the pipes would never report their end and the loop below
  // would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  bool out_open = true;
  bool err_open = true;
  // Both streams are drained together: reading one to its end first could leave the program
  // blocked on the other's full pipe.
  while (out_open || err_open) {
    // A stream that has ended is left out, or poll would keep reporting it.
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) break;
    // A pipe that is closed and empty may report POLLHUP alone; the read then returns 0 and ends
    // the stream.
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP)) != 0)
      read_into(out_pipe[0], &result.out, &out_open);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP)) != 0)
      read_into(err_pipe[0], &result.err, &err_open);
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = exit_status(status);
  return result;
}

RunResult run_velmora(const std::vector<std::string>& args,
                      const RunOptions& options) {
  std::vector<std::string> argv{VELMORA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}

RunResult run_velmora_explain(const std::vector<std::string>& args,
                              const RunOptions& options) {
  std::vector<std::string> argv{VELMORA_EXPLAIN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}

std::vector<std::string> traced_explain_command(
    const std::vector<std::string>& strace_options,
    const std::vector<std::string>& args, const std::string& trace) {
  std::vector<std::string> argv = strace_command(trace);
  argv.insert(argv.end(), strace_options.begin(), strace_options.end());
  argv.emplace_back(VELMORA_EXPLAIN_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace velmora
