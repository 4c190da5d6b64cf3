// SPDX-License-Identifier: MIT
#ifndef VELMORA_TESTING_TRACED_RUN_H_
#define VELMORA_TESTING_TRACED_RUN_H_

// A run of the built utility under strace that goes on beside the test,
// and waits on what its trace shows, woken by the trace's writes rather
// than a clock.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_folder.h"

namespace velmora {

/// Waits until `holds` is true of the text of the file at `path`, reading
/// it again at each write to it or close of it (inotify); or until `done`
/// is set and it still is not (set it, then `touch_for_watchers`). A minute
/// without any write gives up, for a run that hangs. Whether it came true.
bool file_comes_to(const std::string& path,
                   const std::function<bool(const std::string&)>& holds,
                   const std::atomic<bool>& done);

/// Tells a watcher of `path` that something is over, by a close after
/// writing.
void touch_for_watchers(const std::string& path);

/// velmora with `args`, under strace with `strace_options`, started at
/// construction; the destructor waits for it.
class TracedRun {
 public:
  TracedRun(const std::vector<std::string>& strace_options,
            const std::vector<std::string>& args);
  TracedRun(const TracedRun&) = delete;
  TracedRun& operator=(const TracedRun&) = delete;
  ~TracedRun();

  /// Waits until the trace shows `text` `times` times, or the run has ended
  /// without it.
  bool shows(const std::string& text, int times = 1) const;
  /// Waits until `holds` is true of the trace, or the run has ended and it
  /// is not.
  bool comes_to(const std::function<bool(const std::string&)>& holds) const;
  /// How many lines of the trace hold `text`.
  int lines_with(const std::string& text) const;
  /// The trace so far.
  std::string trace() const;
  /// The traced process, from the first line of the trace.
  pid_t pid() const;
  /// Waits for the run to end.
  RunResult wait();

 private:
  TempFolder traces_;
  std::string trace_;
  std::atomic<bool> done_{false};
  RunResult result_;
  std::thread thread_;
};

}  // namespace velmora

#endif  // VELMORA_TESTING_TRACED_RUN_H_
