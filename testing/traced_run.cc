// SPDX-License-Identifier: MIT
#include "testing/traced_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <sstream>

namespace velmora {
namespace {

// Runs a program under strace on a second thread while the test waits on what the trace file
// shows. The file is made empty before the thread starts, so that a watch can be set on it at
// once. When the program ends, the thread stores the result, sets done_ and only then touches the
// file, which wakes a waiting file_comes_to for a last look.
int count_lines_with(const std::string& text, const std::string& piece) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(piece) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace

bool file_comes_to(const std::string& path,
                   const std::function<bool(const std::string&)>& holds,
                   const std::atomic<bool>& done) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0) return false;
  bool found = false;
  // The watch is set before the first read, so a write that falls between a read and the poll
  // leaves an event queued and is not missed.
  if (inotify_add_watch(watch, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE) >= 0) {
    for (;;) {
      // Loaded before the file is read: if the run was over by then, the text read is final.
      // Loaded afterwards, it could hide lines written between the two.
      const bool finished = done.load();
      if (holds(read_file(path))) {
        found = true;
        break;
      }
      pollfd event{watch, POLLIN, 0};
      if (finished || poll(&event, 1, 60000) <= 0) break;
      char events[4096];
      if (read(watch, events, sizeof events) < 0) break;
    }
  }
  close(watch);
  return found;
}

void touch_for_watchers(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) close(fd);
}

TracedRun::TracedRun(const std::vector<std::string>& strace_options,
                     const std::vector<std::string>& args)
    : trace_(traces_.file("trace.txt")) {
  write_file(trace_, "");
  const std::vector<std::string> argv =
      traced_command(strace_options, args, trace_);
  thread_ = std::thread([this, argv] {
    result_ = run_program(argv);
    done_ = true;
    touch_for_watchers(trace_);
  });
}

TracedRun::~TracedRun() {
  // After wait() the thread is no longer joinable, and joining it again would throw.
  if (thread_.joinable()) thread_.join();
}

bool TracedRun::shows(const std::string& text, int times) const {
  return comes_to([&](const std::string& trace) {
    return count_lines_with(trace, text) >= times;
  });
}

bool TracedRun::comes_to(
    const std::function<bool(const std::string&)>& holds) const {
  return file_comes_to(trace_, holds, done_);
}

int TracedRun::lines_with(const std::string& text) const {
  return count_lines_with(read_file(trace_), text);
}

std::string TracedRun::trace() const { return read_file(trace_); }

pid_t TracedRun::pid() const {
  // stol stops at the first character that is not a digit, so "4321 execve(" gives 4321. It throws
  // while the trace is empty, so wait for a line first.
  return static_cast<pid_t>(std::stol(read_file(trace_)));
}

RunResult TracedRun::wait() {
  // The join makes result_ safe to read, since the thread writes it without a lock. A second call
  // would throw.
  thread_.join();
  return result_;
}

}  // namespace velmora
