// SPDX-License-Identifier: MIT
// What the utility promises when other programs write the file, when it is
// killed, and when the file is hostile: the built binary on real files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/file_status.h"
#include "testing/printed_lines.h"
#include "testing/run_program.h"
#include "testing/temp_folder.h"
#include "testing/traced_run.h"
#include "testing/xml_shapes.h"

namespace velmora {
namespace {

// Writes `bytes` beside `path` and renames it over `path`, as an editor or
// a client saving its configuration does.
void replace_by_another_program(const std::string& path,
                                const std::string& bytes) {
  const std::string side = path + ".theirs";
  write_file(side, bytes);
  ASSERT_EQ(rename(side.c_str(), path.c_str()), 0);
}

// Another program's edit in the races below: a third group.
constexpr char kTheirEdit[] =
    "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/><SERVER_GROUP Name=\"b\"/>"
    "<SERVER_GROUP Name=\"theirs\"/></NQ_CLOUD>";

class Guarantees : public ::testing::Test {
 protected:
  TempFolder temp_;
};

TEST_F(Guarantees, AFileThatAlreadyHoldsThePrintIsNotWritten) {
  const std::string path = temp_.write("cloud.xml", kTwoGroupsWithA);
  const struct stat before = stat_of(path);
  const RunResult run = run_velmora({path, "a"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  const struct stat after = stat_of(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(read_file(path), kTwoGroupsWithA);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

TEST_F(Guarantees, AReadOnlyFileGives5EvenWhenNothingWouldChange) {
  const std::string path = temp_.write("cloud.xml", kTwoGroupsWithA);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  RunOptions options;
  options.unprivileged = true;
  const RunResult run = run_velmora({path, "a"}, options);
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, kUpdateFailed5);
}

// A script run without standard input (from cron, or with <&-): the file
// opens as descriptor 0, which is as good as any other.
TEST_F(Guarantees, AClosedStandardInputChangesNothing) {
  RunOptions options;
  options.stdin_closed = true;
  for (const bool linked : {false, true}) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", kTwoGroups);
    if (linked) {
      ASSERT_EQ(link(path.c_str(), temp.file("other").c_str()), 0);
    }
    const RunResult run = run_velmora({path, "a"}, options);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(path), kTwoGroupsWithA);
  }
}

// The design: a failure to write to standard output does not change the
// exit status.
TEST_F(Guarantees, AReaderThatWentAwayDoesNotChangeTheStatus) {
  RunOptions options;
  options.stdout_closed_pipe = true;
  EXPECT_EQ(run_velmora({temp_.file("absent.xml"), "a"}, options).status, 2);
  EXPECT_EQ(run_velmora({}, options).status, 2);
}

// TinyXML parses, prints and frees by recursion; under a small stack the
// limit shrinks to what the stack holds instead of crashing.
TEST_F(Guarantees, ASmallStackRefusesDeepDocumentsInsteadOfCrashing) {
  if (under_emulator()) {
    GTEST_SKIP() << "qemu-user gives the program a stack of its own choosing";
  }
  RunOptions small_stack;
  small_stack.stack_limit = 228ul * 1024;
  const std::string deep =
      "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/>" + nested(999) + "</NQ_CLOUD>";
  const std::string path = temp_.write("deep.xml", deep);
  RunResult run = run_velmora({path, "a"}, small_stack);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, kCheckFailed2);
  EXPECT_EQ(read_file(path), deep);

  // A small soft limit under a larger hard one is raised at start.
  RunOptions small_soft_limit = small_stack;
  small_soft_limit.stack_limit_soft_only = true;
  run = run_velmora({path, "a"}, small_soft_limit);
  EXPECT_EQ(run.status, 0) << run.out;

  // Under a hard limit that holds fewer levels, the soft one is raised to
  // it, and the limit is what that holds: 400 levels, not 999.
  RunOptions small_hard_limit = small_stack;
  small_hard_limit.stack_hard_limit = 600ul * 1024;
  run = run_velmora({path, "a"}, small_hard_limit);
  EXPECT_EQ(run.status, 2) << run.out;
  const std::string middle =
      temp_.write("middle.xml", "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/>" +
                                    nested(400) + "</NQ_CLOUD>");
  run = run_velmora({middle, "a"}, small_hard_limit);
  EXPECT_EQ(run.status, 0) << run.out;

  const std::string shallow =
      temp_.write("shallow.xml", "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/>" +
                                     nested(100) + "</NQ_CLOUD>");
  run = run_velmora({shallow, "a"}, small_stack);
  EXPECT_EQ(run.status, 0) << run.out;
}

std::string element_with_attributes(int count, bool with_default = false) {
  std::string element = "<SERVER_GROUP Name=\"wide\"";
  if (with_default) element += " Default=\"0\"";
  for (int i = with_default ? 2 : 1; i < count; ++i) {
    element += " a" + std::to_string(i) + "=\"1\"";
  }
  return element + "/>";
}

// TinyXML looks for each attribute among those before it: without a cap a
// file of a few megabytes takes hours. What a run writes, the next accepts:
// the Default that the save adds counts.
TEST_F(Guarantees, AnElementOfMoreThan1000AttributesIsRefused) {
  struct WideCase {
    const char* label;
    int attributes;
    bool with_default;
    int status;
    const char* out;
  };
  const WideCase cases[] = {
      {"999, and the Default added", 999, false, 0, ""},
      {"1000 with a Default", 1000, true, 0, ""},
      {"1000, and the Default it would take", 1000, false, 5, kUpdateFailed5},
      {"1001", 1001, false, 2, kCheckFailed2},
  };
  for (const WideCase& c : cases) {
    const std::string wide =
        "<NQ_CLOUD>" + element_with_attributes(c.attributes, c.with_default) +
        "<SERVER_GROUP Name=\"a\"/></NQ_CLOUD>";
    const std::string path = temp_.write("wide.xml", wide);
    RunResult run = run_velmora({path, "a"});
    EXPECT_EQ(run.status, c.status) << c.label;
    EXPECT_EQ(run.out, c.out) << c.label;
    if (c.status != 0) {
      EXPECT_EQ(read_file(path), wide) << c.label;
    } else {
      // and the next run takes what this one wrote
      EXPECT_EQ(run_velmora({path, "wide"}).status, 0) << c.label;
    }
  }
}

// Runs velmora under strace with `injection` (a delay at the calls it
// names), does `meanwhile` once the run is held there, and returns the run.
// The moment is read from the trace, which shows a call as it begins, not
// guessed with a clock: on a slow machine too, `meanwhile` comes after the
// load and before the delayed call.
RunResult run_delayed(const std::string& injection,
                      const std::vector<std::string>& args,
                      const std::function<void()>& meanwhile) {
  const std::size_t start = injection.find('=') + 1;
  const std::string calls =
      injection.substr(start, injection.find(':') - start);
  TracedRun run({"-e", "trace=" + calls, "-e", injection}, args);
  // The delayed call is the traced call that "when=" names, the first by
  // default.
  const std::size_t when = injection.find(":when=");
  const long delayed =
      when == std::string::npos ? 1 : std::stol(injection.substr(when + 6));
  const bool held = run.comes_to([&](const std::string& trace) {
    return std::count(trace.begin(), trace.end(), '(') >= delayed;
  });
  meanwhile();
  RunResult result = run.wait();
  EXPECT_TRUE(held) << "the run was never held at " << calls;
  EXPECT_NE(run.trace().find("DELAYED"), std::string::npos) << run.trace();
  return result;
}

// The race that lost edits: another program replaces the file after this
// run loaded it and before the replacement. The run starts over on the
// other program's file.
struct RaceCase {
  const char* label;
  const char* injection;
};

TEST_F(Guarantees, AnEditMadeJustBeforeTheReplacementIsKept) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const RaceCase cases[] = {
      {"by exchange", "inject=renameat2:delay_enter=1500000:when=1"},
      // the version is checked just before a plain rename
      {"without an exchange",
       "inject=renameat2:error=EINVAL:delay_enter=1500000"},
      // after the version check, before the file's folder is found from it
      {"before the folder is found",
       "inject=faccessat2:delay_enter=1500000:when=1"},
  };
  for (const RaceCase& c : cases) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", kTwoGroups);
    const RunResult run = run_delayed(c.injection, {path, "a"}, [&] {
      replace_by_another_program(path, kTheirEdit);
    });
    EXPECT_EQ(run.status, 0) << c.label << ": " << run.out;
    EXPECT_EQ(read_file(path),
              "<NQ_CLOUD>\n"
              "    <SERVER_GROUP Name=\"a\" Default=\"1\" />\n"
              "    <SERVER_GROUP Name=\"b\" Default=\"0\" />\n"
              "    <SERVER_GROUP Name=\"theirs\" Default=\"0\" />\n"
              "</NQ_CLOUD>\n")
        << c.label;
    EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"}) << c.label;
  }
}

// A writer that renames its version in after the load and before the swap
// is seen before the exchange: its version is never displaced, not even for
// a moment, so that a reader (or a tool that reads, edits and renames in
// again) never meets an older version. The run starts over on it.
TEST_F(Guarantees, AVersionRenamedInBeforeTheSwapIsNeverDisplaced) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string path = temp_.write("cloud.xml", kTwoGroups);
  // Held at the new file's sync, before the swap; and held again just after
  // the first exchange, with the path naming what that exchange put there.
  TracedRun traced({"-e", "trace=fsync,renameat2", "-e",
                    "inject=fsync:delay_enter=1500000:when=1", "-e",
                    "inject=renameat2:delay_exit=1500000:when=1"},
                   {path, "a"});
  const bool synced = traced.shows("fsync(");
  replace_by_another_program(path, kTheirEdit);
  const bool exchanged = traced.shows("renameat2(");
  const std::string after_exchange = read_file(path);
  const RunResult run = traced.wait();
  ASSERT_TRUE(synced && exchanged) << traced.trace();
  EXPECT_NE(after_exchange.find("Name=\"theirs\""), std::string::npos)
      << "their version was displaced by:\n"
      << after_exchange;
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(path),
            "<NQ_CLOUD>\n"
            "    <SERVER_GROUP Name=\"a\" Default=\"1\" />\n"
            "    <SERVER_GROUP Name=\"b\" Default=\"0\" />\n"
            "    <SERVER_GROUP Name=\"theirs\" Default=\"0\" />\n"
            "</NQ_CLOUD>\n");
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// The number in the root's Version="N", or -1 when there is none.
long version_in(const std::string& bytes) {
  const std::string key = "Version=\"";
  const std::size_t at = bytes.find(key);
  if (at == std::string::npos) return -1;
  return std::strtol(bytes.c_str() + at + key.size(), nullptr, 10);
}

// Programs that replace the file by rename (sed -i, an editor, a script)
// while runs go on: a writer reads the file, numbers the next version and
// renames it in, a thousand times; a reader polls the file; runs alternate
// the two groups meanwhile. No edit of the writer's is lost, in any of three
// trials, and the times a reader saw the number go back are reported.
TEST_F(Guarantees, RenamingWritersLoseNoEditIn3x1000Rounds) {
  constexpr int kTrials = 3;
  constexpr long kRounds = 1000;
  long went_back = 0;
  long seen = 0;
  std::atomic<long> mid_swap{0};  // reads by the writer that met a swap
  int saved = 0;
  int refused = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    TempFolder temp;
    const std::string path =
        temp.write("cloud.xml",
                   "<NQ_CLOUD Version=\"0\"><SERVER_GROUP Name=\"a\"/>"
                   "<SERVER_GROUP Name=\"b\"/></NQ_CLOUD>");
    std::atomic<bool> writing{true};
    std::mutex reads_lock;
    std::condition_variable read_done;
    long reads = 0;
    long runs_over = 0;  // under reads_lock
    std::thread writer([&] {
      long last = 0;
      for (long round = 0; round < kRounds; ++round) {
        long runs_before = 0;
        {
          const std::lock_guard<std::mutex> hold(reads_lock);
          runs_before = runs_over;
        }
        std::string bytes = read_file(path);
        long version = version_in(bytes);
        // Between a run's swap and the swap back that its check of the
        // version asks for, the run's own file is at the path: what counts
        // is what the path holds once that run is over. A run that kept
        // its file for good leaves the older version there for every read.
        for (int tries = 0; version < last && tries < 3; ++tries) {
          ++mid_swap;
          std::unique_lock<std::mutex> hold(reads_lock);
          read_done.wait(hold, [&] { return runs_over > runs_before; });
          runs_before = runs_over;
          hold.unlock();
          bytes = read_file(path);
          version = version_in(bytes);
        }
        last = version + 1;
        const std::size_t at = bytes.find("Version=\"") + 9;
        bytes.replace(at, bytes.find('"', at) - at,
                      std::to_string(version + 1));
        replace_by_another_program(path, bytes);
        // Paced by the reader, not a clock: the next version goes in once
        // the reader has read the file since, so that runs meet the writer
        // all along rather than only at its end.
        std::unique_lock<std::mutex> hold(reads_lock);
        const long reads_now = reads;
        read_done.wait(hold, [&] { return reads > reads_now; });
      }
      writing = false;
    });
    std::thread reader([&] {
      long last = 0;
      while (writing) {
        const long version = version_in(read_file(path));
        ++seen;
        if (version < last) ++went_back;
        last = version;
        {
          const std::lock_guard<std::mutex> hold(reads_lock);
          ++reads;
        }
        read_done.notify_all();
      }
    });
    for (int run = 0; writing; ++run) {
      const RunResult result = run_velmora({path, run % 2 == 0 ? "a" : "b"});
      {
        const std::lock_guard<std::mutex> hold(reads_lock);
        ++runs_over;
      }
      read_done.notify_all();
      if (result.status == 0) {
        ++saved;
      } else {
        // a file that kept changing through every round
        EXPECT_EQ(result.status, 5) << result.out;
        ++refused;
      }
    }
    writer.join();
    reader.join();
    EXPECT_EQ(version_in(read_file(path)), kRounds)
        << "trial " << trial << ": edits lost";
    EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"});
  }
  EXPECT_GT(saved, 0);
  std::cout << "a version went back " << went_back << " times in "
            << kTrials * kRounds << " versions (" << seen
            << " reads); the writer met a run between its swaps " << mid_swap
            << " times; runs saved " << saved << ", refused " << refused
            << "\n";
  RecordProperty("went_back", static_cast<int>(went_back));
}

// Another program that writes into the file itself, keeping its length,
// changes its times but not its inode or size: that edit is kept too.
TEST_F(Guarantees, AnEditWrittenIntoTheFileItselfIsKept) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string path = temp_.write("cloud.xml", kTwoGroups);
  std::string theirs = kTwoGroups;
  theirs.replace(theirs.find("Name=\"b\""), 8, "Name=\"x\"");
  const RunResult run =
      run_delayed("inject=renameat2:delay_enter=1500000:when=1", {path, "a"},
                  [&] { write_file(path, theirs); });
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(path),
            "<NQ_CLOUD>\n"
            "    <SERVER_GROUP Name=\"a\" Default=\"1\" />\n"
            "    <SERVER_GROUP Name=\"x\" Default=\"0\" />\n"
            "</NQ_CLOUD>\n");
}

// An edit that lands after the update has read the file and before it
// opens it to replace it: the replacement sees another version and the run
// starts over on it.
TEST_F(Guarantees, AnEditBetweenTheUpdatesReadAndItsReplacementIsKept) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string path = temp_.write("cloud.xml", kTwoGroups);
  // Which open of the run is the replacement's: the last of the file
  // before its folder is opened.
  int replacing = 0;
  {
    int status = 0;
    const std::vector<std::string> opens =
        calls_of_run("openat", {path, "b"}, &status);
    ASSERT_EQ(status, 0);
    for (std::size_t i = 0; i < opens.size(); ++i) {
      if (opens[i].find("O_PATH") != std::string::npos) break;
      if (opens[i].find(path) != std::string::npos) {
        replacing = static_cast<int>(i + 1);
      }
    }
    ASSERT_GT(replacing, 0);
    write_file(path, kTwoGroups);
  }
  const RunResult run = run_delayed(
      "inject=openat:delay_enter=1500000:when=" + std::to_string(replacing),
      {path, "a"}, [&] { replace_by_another_program(path, kTheirEdit); });
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(read_file(path).find("Name=\"theirs\" Default=\"0\""),
            std::string::npos)
      << read_file(path);
  EXPECT_NE(read_file(path).find("Name=\"a\" Default=\"1\""),
            std::string::npos);
}

// A file removed after the update's version check and before its folder
// is found: the run starts over, finds no file, and says so with 2.
TEST_F(Guarantees, AFileRemovedMidSaveGives2AndNothingIsMade) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string path = temp_.write("cloud.xml", kTwoGroups);
  const RunResult run =
      run_delayed("inject=faccessat2:delay_enter=1500000:when=1", {path, "a"},
                  [&] { ASSERT_EQ(unlink(path.c_str()), 0); });
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_EQ(temp_.names(), std::vector<std::string>{});
}

// The same race on the path that rewrites the file through its own inode.
TEST_F(Guarantees, AnEditMadeDuringARewriteInPlaceIsKept) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const RaceCase cases[] = {
      {"during the write",
       "inject=pwrite64,pwritev:delay_enter=1500000:when=1"},
      // before the file is opened again for writing, through its folder
      {"before the open for writing",
       "inject=fgetxattr:delay_enter=1500000:when=1"},
  };
  for (const RaceCase& c : cases) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", kTwoGroups);
    ASSERT_EQ(link(path.c_str(), temp.file("other.xml").c_str()), 0);
    const RunResult run = run_delayed(c.injection, {path, "a"}, [&] {
      replace_by_another_program(path, kTheirEdit);
    });
    EXPECT_EQ(run.status, 0) << c.label << ": " << run.out;
    EXPECT_NE(read_file(path).find("Name=\"theirs\" Default=\"0\""),
              std::string::npos)
        << c.label;
    EXPECT_NE(read_file(path).find("Name=\"a\" Default=\"1\""),
              std::string::npos)
        << c.label;
    // The file that is no longer at the path keeps what it held.
    EXPECT_EQ(read_file(temp.file("other.xml")), kTwoGroups) << c.label;
  }
}

// A writer that never stops: a few rounds, then 5, and the file is left as
// that writer made it.
TEST_F(Guarantees, AFileThatKeepsChangingGives5AfterFiveRounds) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string path = temp_.write("cloud.xml", kTwoGroups);
  // The writer gets in before every exchange, while the run is held there.
  TracedRun traced({"-e", "trace=openat,renameat2,flock", "-e",
                    "inject=renameat2:delay_enter=500000"},
                   {path, "a"});
  for (int edit = 1; traced.shows("renameat2(", edit); ++edit) {
    replace_by_another_program(
        path,
        "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/><SERVER_GROUP Name=\"b\" "
        "Edit=\"" +
            std::to_string(edit) + "\"/></NQ_CLOUD>");
  }
  const RunResult run = traced.wait();
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, kUpdateFailed5);
  EXPECT_EQ(read_file(path).find("Default"), std::string::npos);
  // The file is opened by the repair (which finds nothing beside it and
  // takes no lock) and by the check, once for each try at the lock (each
  // followed by its flock), once by the lock's holder (which finds no
  // journal in it), and twice a round: to load it and to replace it.
  const std::string calls = traced.trace();
  std::size_t opens = 0;
  for (std::size_t at = calls.find("\"" + path + "\""); at != std::string::npos;
       at = calls.find("\"" + path + "\"", at + 1)) {
    ++opens;
  }
  std::size_t locks = 0;
  for (std::size_t at = calls.find("flock("); at != std::string::npos;
       at = calls.find("flock(", at + 1)) {
    ++locks;
  }
  ASSERT_GT(opens, locks + 3) << calls;
  EXPECT_EQ(opens - locks - 3, 10u) << calls;
  std::vector<std::string> names = temp_.names();
  EXPECT_EQ(names, std::vector<std::string>{"cloud.xml"});
}

// Runs velmora with `args` while this test holds the file's lock, does
// `meanwhile` once the run has tried for it (its first flock, read from the
// trace), then lets the lock go and returns the run: the test, not a clock,
// decides how long the run is held between its check and its update.
RunResult run_held_at_the_lock(const std::string& path,
                               const std::vector<std::string>& args,
                               const std::function<void()>& meanwhile) {
  const int lock = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(lock, 0);
  EXPECT_EQ(flock(lock, LOCK_EX), 0);
  TracedRun run({"-e", "trace=flock"}, args);
  const bool held = run.shows("flock(");
  meanwhile();
  close(lock);
  RunResult result = run.wait();
  EXPECT_TRUE(held) << "the run never tried for the lock";
  return result;
}

// The group was renamed between the check and the update: saving would
// leave the file without a default and report success.
TEST_F(Guarantees, AGroupRenamedAfterTheCheckGives2) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string path = temp_.write("cloud.xml", kTwoGroups);
  const std::string renamed =
      "<NQ_CLOUD><SERVER_GROUP Name=\"a2\"/><SERVER_GROUP Name=\"b\"/></NQ_CLOUD>";
  const RunResult run = run_held_at_the_lock(
      path, {path, "a"}, [&] { replace_by_another_program(path, renamed); });
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, kUpdateFailed2);
  EXPECT_EQ(read_file(path), renamed);
}

// The check's parse serves the update only while the file holds the very
// bytes it was parsed from: an edit written into the file in between, of
// the same size and within the same clock tick, is read afresh.
TEST_F(Guarantees, AnEditInPlaceBetweenTheCheckAndTheUpdateIsReadAfresh) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string path = temp_.write("cloud.xml", kTwoGroups);
  std::string edited = kTwoGroups;
  edited.replace(edited.find("Name=\"b\""), 8, "Name=\"c\"");
  // The check sees "b"; the update must not write the tree of the old bytes
  // over the edit that took "b" away.
  const struct stat again = stat_of(path);
  const RunResult second = run_held_at_the_lock(path, {path, "b"}, [&] {
    // Through the file's own inode, its times put back, so
    // that only its bytes tell the change.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(pwrite(fd, edited.data(), edited.size(), 0),
              static_cast<ssize_t>(edited.size()));
    const timespec times[2] = {again.st_atim, again.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
  });
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.out, kUpdateFailed2);
  EXPECT_EQ(read_file(path), edited);
}

// What only the lock gives: a run that finds another run mid-save waits
// for it instead of saving over it, and so neither starts over (a round
// that finds the file changed saves again). Each run holds its signals
// once, for its one save. The first run is stopped mid-save, after its new
// file is written and before it takes the file's place, until the second
// has found the lock taken.
TEST_F(Guarantees, ARunWaitsForAnotherRunMidSaveAndNeitherStartsOver) {
  if (under_emulator()) {
    GTEST_SKIP() << "qemu-user changes the signal mask for calls of its own";
  }
  if (!strace_works()) FAIL() << "strace is needed for this case";
  // Each run changes it.
  const std::string path = temp_.write(
      "cloud.xml",
      "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/><SERVER_GROUP Name=\"b\"/>"
      "</NQ_CLOUD>");
  const std::string save = "rt_sigprocmask(SIG_BLOCK";
  TracedRun first({"-e", "trace=flock,rt_sigprocmask,fsync", "-e",
                   "inject=fsync:signal=SIGSTOP:when=1"},
                  {path, "b"});
  ASSERT_TRUE(first.shows("stopped by SIGSTOP")) << "never stopped mid-save";
  TracedRun second({"-e", "trace=flock,rt_sigprocmask"}, {path, "a"});
  const bool waited = second.shows("EAGAIN");
  kill(first.pid(), SIGCONT);
  const RunResult first_run = first.wait();
  const RunResult second_run = second.wait();
  EXPECT_TRUE(waited) << "the second run did not find the lock taken";
  EXPECT_EQ(first_run.status, 0) << first_run.out;
  EXPECT_EQ(second_run.status, 0) << second_run.out;
  EXPECT_EQ(first.lines_with(save), 1) << "the first run started over";
  EXPECT_EQ(second.lines_with(save), 1) << "the second run started over";
  // They went in the order they came in.
  EXPECT_EQ(read_file(path), kTwoGroupsWithA);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// Another program that keeps the lock for as long as it runs holds a run
// up for a while, not for ever; and what it holds the lock for is its own:
// the run gives up with every byte kept, so that an edit the holder writes
// through its descriptor later lands in the file that is there.
TEST_F(Guarantees, ALockHeldPastTheWaitGives5AndLeavesTheFileToItsHolder) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string path = temp_.write("cloud.xml", kTwoGroups);
  const int held = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const ino_t before = stat_of(path).st_ino;
  // Without a bound this run would never end (the suite's time-out ends it).
  TracedRun traced({"-e", "trace=flock"}, {path, "a"});
  const RunResult run = traced.wait();
  // It waited: it asked again after finding the lock taken.
  EXPECT_GT(traced.lines_with("EAGAIN"), 1);
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, kUpdateFailed5);
  EXPECT_EQ(read_file(path), kTwoGroups);
  EXPECT_EQ(stat_of(path).st_ino, before);
  const std::string theirs =
      "<NQ_CLOUD><SERVER_GROUP Name=\"theirs\"/></NQ_CLOUD>";
  ASSERT_EQ(ftruncate(held, 0), 0);
  ASSERT_EQ(pwrite(held, theirs.data(), theirs.size(), 0),
            static_cast<ssize_t>(theirs.size()));
  close(held);
  EXPECT_EQ(read_file(path), theirs);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// A configuration whose save takes some milliseconds; loose, so that its
// print is shorter than the file and a rewrite in place cuts it.
std::string large_config() {
  std::string xml =
      "<NQ_CLOUD>\n  <SERVER_GROUP   Name=\"a\"  Default=\"0\">\n";
  for (int i = 0; i < 6000; ++i) {
    xml += "      <SERVER   Name=\"s" + std::to_string(i) +
           "\"   URL=\"https://server.example.net/\"  />\n";
  }
  return xml + "  </SERVER_GROUP>\n  <SERVER_GROUP Name=\"b\"/>\n</NQ_CLOUD>\n";
}

// The signals held for the save go back to the mask the run was started
// with: one that the caller blocks stays blocked after the save, and is
// never let through by the run.
TEST_F(Guarantees, ASignalTheCallerBlocksStaysBlockedAfterTheSave) {
  for (const int signal : {SIGTERM, SIGHUP, SIGUSR1}) {
    const std::string path = temp_.write("cloud.xml", kTwoGroups);
    RunOptions options;
    options.blocked_pending_signal = signal;
    const RunResult run = run_velmora({path, "a"}, options);
    EXPECT_EQ(run.status, 0) << strsignal(signal) << ": " << run.out;
    EXPECT_EQ(read_file(path), kTwoGroupsWithA) << strsignal(signal);
  }
}

// Each call of a run, by name and by its count among the calls of that name,
// in the order the run makes them, as strace shows a clean run with `args`.
std::vector<std::pair<std::string, int>> calls_of_a_run(
    const std::vector<std::string>& args) {
  int status = 0;
  const std::vector<std::string> lines = calls_of_run("", args, &status);
  EXPECT_EQ(status, 0);
  std::vector<std::pair<std::string, int>> calls;
  for (const std::string& line : lines) {
    // "PID name(arguments) = result"; signals and exits have no name.
    const std::size_t start = line.find_first_not_of(' ', line.find(' '));
    if (start == std::string::npos) continue;
    const std::size_t open = line.find('(', start);
    if (open == std::string::npos) continue;
    const std::string name = line.substr(start, open - start);
    if (name.empty() ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") !=
            std::string::npos) {
      continue;
    }
    const int nth = 1 + static_cast<int>(std::count_if(
                            calls.begin(), calls.end(),
                            [&](const std::pair<std::string, int>& call) {
                              return call.first == name;
                            }));
    calls.emplace_back(name, nth);
  }
  return calls;
}

struct KillCase {
  const char* name;
  const char* signal;
  bool in_place;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class SignalAtEachCall : public Guarantees,
                         public ::testing::WithParamInterface<KillCase> {};

// A signal at the entry of each call of a run in turn, from its first to
// its last: the file always holds the old bytes or the new (in place, until
// the cut, followed by blanks and the journal), and no temporary file stays
// behind but after SIGKILL. The first calls come before the save and the last
// after it, so both are seen.
TEST_P(SignalAtEachCall, LeavesTheOldOrTheNewFile) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const KillCase& c = GetParam();
  const std::string old_bytes = large_config();
  const std::string new_bytes = print_of(old_bytes, "b");
  ASSERT_LT(new_bytes.size(), old_bytes.size());
  const bool killed = std::string(c.signal) == "SIGKILL";
  const std::vector<std::string> expected =
      c.in_place ? std::vector<std::string>{"cloud.xml", "other.xml"}
                 : std::vector<std::string>{"cloud.xml"};

  std::vector<std::pair<std::string, int>> calls;
  {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", old_bytes);
    if (c.in_place) {
      ASSERT_EQ(link(path.c_str(), temp.file("other.xml").c_str()), 0);
    }
    calls = calls_of_a_run({path, "b"});
  }
  ASSERT_GT(calls.size(), 20u);
  int old_seen = 0;
  int new_seen = 0;
  for (const auto& call : calls) {
    const std::string injection = "inject=" + call.first +
                                  ":signal=" + c.signal +
                                  ":when=" + std::to_string(call.second);
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", old_bytes);
    if (c.in_place) {
      ASSERT_EQ(link(path.c_str(), temp.file("other.xml").c_str()), 0);
    }
    const RunResult run = run_traced_velmora({"-e", injection}, {path, "b"});
    const std::string now = read_file(path);
    if (now == old_bytes ||
        (c.in_place && document_then_journal(now, old_bytes))) {
      ++old_seen;
    } else if (now == new_bytes ||
               (c.in_place && document_then_journal(now, new_bytes))) {
      ++new_seen;
    } else {
      ADD_FAILURE() << injection << ": a torn file of " << now.size()
                    << " bytes";
    }
    std::vector<std::string> names = temp.names();
    if (killed) {
      names.erase(std::remove_if(names.begin(), names.end(),
                                 [](const std::string& name) {
                                   return name.rfind(".velmora-", 0) == 0;
                                 }),
                  names.end());
    }
    EXPECT_EQ(names, expected) << injection << ", status " << run.status;
  }
  RecordProperty("old", old_seen);
  RecordProperty("new", new_seen);
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ASignal, SignalAtEachCall,
    ::testing::Values(KillCase{"SIGKILLByRename", "SIGKILL", false},
                      KillCase{"SIGALRMByRename", "SIGALRM", false},
                      KillCase{"SIGTERMByRename", "SIGTERM", false},
                      KillCase{"SIGKILLInPlace", "SIGKILL", true},
                      KillCase{"SIGALRMInPlace", "SIGALRM", true},
                      KillCase{"SIGXFSZInPlace", "SIGXFSZ", true}),
    [](const ::testing::TestParamInfo<KillCase>& info) {
      return std::string(info.param.name);
    });

struct KillAtCall {
  const char* injection;
  bool in_place;
};

// A kill at the very entry of each step of a save, made deterministic by
// strace: the file holds the old bytes or the new ones, in place perhaps
// followed by blanks and the journal, which the next run finishes.
TEST_F(Guarantees, AKillAtEachStepOfASaveLeavesTheOldOrTheNewFile) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string old_bytes = large_config();
  const std::string new_bytes = print_of(old_bytes, "b");

  const KillAtCall cases[] = {
      {"inject=fsync:signal=SIGKILL:when=1", false},
      {"inject=renameat2:signal=SIGKILL:when=1", false},
      {"inject=fsync:signal=SIGKILL:when=2", false},
      {"inject=fallocate:signal=SIGKILL:when=1", true},
      {"inject=pwrite64:signal=SIGKILL:when=1", true},
      {"inject=fsync:signal=SIGKILL:when=1", true},
      {"inject=pwritev:signal=SIGKILL:when=1", true},
      {"inject=ftruncate:signal=SIGKILL:when=1", true},
      {"inject=fsync:signal=SIGKILL:when=2", true},
      {"inject=fsync:signal=SIGKILL:when=3", true},
  };
  for (const KillAtCall& c : cases) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", old_bytes);
    if (c.in_place) {
      ASSERT_EQ(link(path.c_str(), temp.file("other.xml").c_str()), 0);
    }
    const RunResult run = run_traced_velmora({"-e", c.injection}, {path, "b"});
    EXPECT_EQ(run.status, 128 + SIGKILL) << c.injection;
    const std::string now = read_file(path);
    const bool is_old = now == old_bytes ||
                        (c.in_place && document_then_journal(now, old_bytes));
    const bool is_new = now == new_bytes ||
                        (c.in_place && document_then_journal(now, new_bytes));
    EXPECT_TRUE(is_old || is_new)
        << c.injection << (c.in_place ? " in place" : " by rename")
        << ": a torn file of " << now.size() << " bytes";
    // The journal a kill left is finished by the next run, and the same
    // edit then changes nothing more.
    EXPECT_EQ(run_velmora({path, "b"}).status, 0) << c.injection;
    EXPECT_EQ(read_file(path), new_bytes) << c.injection;
  }
}

class EndingSignal : public Guarantees,
                     public ::testing::WithParamInterface<const char*> {};

// A signal that would end the run, arriving in the middle of a save, takes
// effect once the save is complete: no temporary file, no torn file.
TEST_P(EndingSignal, MidSaveWaitsForTheSaveToFinish) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string signal_name = GetParam();
  if (under_emulator() && signal_name.rfind("SIGRT", 0) == 0) {
    GTEST_SKIP() << "qemu-user keeps real-time signals for itself";
  }
  const std::string old_bytes = large_config();
  const std::string new_bytes = print_of(old_bytes, "b");
  for (bool in_place : {false, true}) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", old_bytes);
    std::vector<std::string> names{"cloud.xml"};
    if (in_place) {
      ASSERT_EQ(link(path.c_str(), temp.file("other.xml").c_str()), 0);
      names.emplace_back("other.xml");
    }
    const RunResult run = run_traced_velmora(
        {"-e", "inject=fsync:signal=" + signal_name + ":when=1"}, {path, "b"});
    EXPECT_GT(run.status, 128);
    EXPECT_EQ(read_file(path), new_bytes)
        << (in_place ? "in place" : "by rename");
    EXPECT_EQ(temp.names(), names);
  }
}

INSTANTIATE_TEST_SUITE_P(Each, EndingSignal,
                         ::testing::Values("SIGALRM", "SIGTERM", "SIGHUP",
                                           "SIGUSR1", "SIGRT_2", "SIGRT_32"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name.erase(
                               std::remove(name.begin(), name.end(), '_'),
                               name.end());
                           return name;
                         });

struct RefusedRename {
  const char* label;
  std::vector<std::string> injections;
  int status;
  bool inode_kept;
};

// Where the file system has no atomic exchange, a plain rename; where the
// rename is refused (a file bind-mounted on its own, another file system),
// the rewrite in place.
TEST_F(Guarantees, ARefusedExchangeOrRenameFallsBackSafely) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const RefusedRename cases[] = {
      {"no exchange", {"inject=renameat2:error=EINVAL"}, 0, false},
      {"a bind mount", {"inject=renameat2:error=EBUSY"}, 0, true},
      {"another file system", {"inject=renameat2:error=EXDEV"}, 0, true},
      {"no exchange, a bind mount",
       {"inject=renameat2:error=EINVAL", "inject=?rename,renameat:error=EBUSY"},
       0,
       true},
      {"no exchange, other words", {"inject=renameat2:error=ENOSYS"}, 0, false},
      {"no exchange, a failing rename",
       {"inject=renameat2:error=ENOSYS", "inject=?rename,renameat:error=EIO"},
       5,
       true},
  };
  for (const RefusedRename& c : cases) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", kTwoGroups);
    const ino_t before = stat_of(path).st_ino;
    // Held open, so that the inode number cannot come back.
    const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::string> options;
    for (const std::string& injection : c.injections) {
      options.insert(options.end(), {"-e", injection});
    }
    const RunResult run = run_traced_velmora(options, {path, "a"});
    EXPECT_EQ(run.status, c.status) << c.label << ": " << run.out;
    EXPECT_EQ(read_file(path), c.status == 0 ? kTwoGroupsWithA : kTwoGroups)
        << c.label;
    EXPECT_EQ(stat_of(path).st_ino == before, c.inode_kept) << c.label;
    EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"}) << c.label;
    close(held);
  }
}

// A write past the file size limit fails instead of ending the run, and the
// rewrite in place then puts the old bytes back.
TEST_F(Guarantees, AFileSizeLimitMidWriteGives5AndTheOldBytes) {
  const std::string compact =
      "<NQ_CLOUD><SERVER_GROUP Name=\"a\"><SERVER Name=\"s\" URL=\"u\"/>"
      "</SERVER_GROUP><SERVER_GROUP Name=\"b\"/></NQ_CLOUD>";
  const std::string path = temp_.write("cloud.xml", compact);
  ASSERT_EQ(link(path.c_str(), temp_.file("other.xml").c_str()), 0);
  RunOptions limit;
  limit.file_size_limit = compact.size() + 10;  // the print needs more
  limit.size_signal_default = true;
  const RunResult run = run_velmora({path, "b"}, limit);
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, kUpdateFailed5);
  EXPECT_EQ(read_file(path), compact);
}

}  // namespace
}  // namespace velmora
