// SPDX-License-Identifier: MIT
// A save cut short, by a kill at a chosen call, and what the next run makes
// of what it left: a file torn by a power loss made whole from the copy
// kept beside it, files left beside it removed, and nothing touched that
// is not the run's own for this file. The built binary on real files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/file_status.h"
#include "testing/run_program.h"
#include "testing/temp_folder.h"
#include "testing/traced_run.h"

namespace velmora {
namespace {

// A configuration of several blocks, so that a power loss can leave some
// of them new and the rest old; `loose` spaces it out beyond the print.
std::string configuration(bool loose) {
  std::string text = "<NQ_CLOUD>";
  for (int i = 0; i < 120; ++i) {
    const std::string name = i == 7 ? "a" : "g" + std::to_string(i);
    text += loose ? "\n" + std::string(60, ' ') + "<SERVER_GROUP Name=\""
                  : "<SERVER_GROUP Name=\"";
    text += name + "\" Default=\"" + (i == 3 ? "1" : "0") + "\">";
    text += "<SERVER Name=\"s" + std::to_string(i) + "\" URL=\"u\"/>";
    text += "</SERVER_GROUP>";
  }
  return text + "</NQ_CLOUD>\n";
}

std::vector<std::string> own_files(const std::string& folder) {
  std::vector<std::string> names = folder_names(folder);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) {
                               return name.rfind(".velmora-", 0) != 0;
                             }),
              names.end());
  return names;
}

// Runs velmora on `path` for "a" and kills it at the first `call` that
// `path`'s run makes after `skip` others of the kind.
void kill_at(const std::string& path, const std::string& call, int nth) {
  ASSERT_NE(run_traced_velmora(
                {"-e", "trace=" + call, "-e",
                 "inject=" + call + ":signal=KILL:when=" + std::to_string(nth)},
                {path, "a"})
                .status,
            0);
}

void overwrite(const std::string& path, const std::string& bytes,
               off_t offset) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A rewrite in place for a second hard link killed before its one write,
// with the copy of the new bytes synced beside the file; then what a power
// loss or another program could have made of the file or the copy.
TEST(InterruptedSave, TheNextRunMakesATornFileWholeOnlyFromItsOwnCopy) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  struct Case {
    const char* label;
    bool loose;  // the print is shorter than the file
    // Given the folder, the file, the copy, the old and the new bytes.
    void (*after)(const std::string& file, const std::string& copy,
                  const std::string& old_bytes, const std::string& printed);
    bool repaired;  // the next run's file is the print of the new bytes
    bool copy_stays;
    int status;  // of the next run
  };
  const Case cases[] = {
      {"the file as the kill left it: the old bytes, then blanks", false,
       [](const std::string&, const std::string&, const std::string&,
          const std::string&) {},
       true, false, 0},
      {"the first block new, the rest old", false,
       [](const std::string& file, const std::string&, const std::string&,
          const std::string& printed) {
         overwrite(file, printed.substr(0, 4096), 0);
       },
       true, false, 0},
      {"a shorter print: the first block new, the rest old", true,
       [](const std::string& file, const std::string&, const std::string&,
          const std::string& printed) {
         overwrite(file, printed.substr(0, 4096), 0);
       },
       true, false, 0},
      {"the blanks that grew the file shown as zeros (a new length before "
       "its data)",
       false,
       [](const std::string& file, const std::string&,
          const std::string& old_bytes, const std::string& printed) {
         overwrite(file, std::string(printed.size() - old_bytes.size(), '\0'),
                   static_cast<off_t>(old_bytes.size()));
       },
       true, false, 0},
      {"the last block new, the rest old", false,
       [](const std::string& file, const std::string&, const std::string&,
          const std::string& printed) {
         overwrite(file, printed.substr(8192), 8192);
       },
       true, false, 0},
      {"another program's edit since: the edit stays, the copy goes", false,
       [](const std::string& file, const std::string&,
          const std::string& old_bytes, const std::string&) {
         overwrite(file, "h", static_cast<off_t>(old_bytes.find("\"g1\"") + 1));
       },
       false, false, 0},
      {"a block of zeros: not what the rewrite writes, the copy goes", false,
       [](const std::string& file, const std::string&, const std::string&,
          const std::string&) {
         overwrite(file, std::string(4096, '\0'), 4096);
       },
       false, false, 2},
      {"the file replaced since by another of its bytes: the copy, made for "
       "the file that was there, goes",
       false,
       [](const std::string& file, const std::string&, const std::string&,
          const std::string&) {
         const std::string bytes = read_file(file);
         const std::string other = file.substr(0, file.rfind('/')) + "/other";
         ASSERT_EQ(unlink(file.c_str()), 0);
         ASSERT_EQ(unlink(other.c_str()), 0);
         write_file(file, bytes);
         ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
       },
       false, false, 0},
      {"a copy cut short by the loss: the file was never written", false,
       [](const std::string& file, const std::string& copy,
          const std::string& old_bytes, const std::string&) {
         ASSERT_EQ(truncate(copy.c_str(), 100), 0);
         overwrite(file, old_bytes, 0);
       },
       false, false, 0},
      {"an empty copy", false,
       [](const std::string&, const std::string& copy, const std::string&,
          const std::string&) { ASSERT_EQ(truncate(copy.c_str(), 0), 0); },
       false, false, 0},
      {"a copy whose new bytes were changed", false,
       [](const std::string& file, const std::string& copy, const std::string&,
          const std::string& printed) {
         overwrite(copy, "X", static_cast<off_t>(read_file(copy).size() - 20));
         overwrite(file, printed.substr(0, 4096), 0);
       },
       false, false, 2},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string old_bytes = configuration(c.loose);
    const std::string printed = print_of(old_bytes, "a");
    const std::string path = temp.write("cloud.xml", old_bytes);
    ASSERT_EQ(link(path.c_str(), temp.file("other").c_str()), 0);
    // The write of the new bytes, after the copy's and (for a longer print)
    // the blanks'.
    kill_at(path, "pwritev", 1);
    const std::vector<std::string> left = own_files(temp.path());
    ASSERT_EQ(left.size(), 1u) << c.label;
    const std::string copy = temp.file(left[0]);
    c.after(path, copy, old_bytes, printed);
    const std::string before = read_file(path);
    const RunResult next = run_velmora({path, "a"});
    EXPECT_EQ(next.status, c.status) << c.label;
    EXPECT_EQ(next.err, "") << c.label;
    if (c.repaired) {
      EXPECT_EQ(read_file(path), printed) << c.label;
    }
    if (!c.repaired && c.status == 0) {
      EXPECT_EQ(read_file(path), print_of(before, "a")) << c.label;
    }
    if (c.status != 0) {
      EXPECT_EQ(read_file(path), before) << c.label;
    }
    EXPECT_EQ(own_files(temp.path()),
              c.copy_stays ? left : std::vector<std::string>{})
        << c.label;
    EXPECT_EQ(read_file(temp.file("other")), read_file(path)) << c.label;
  }
}

// A run that finds what a save left beside the file waits for the lock,
// as the update does, and deals with it under the lock: a run that holds
// the lock is saving; once it is free, the save was cut short. The first
// run is stopped at a call while it holds the lock, until the second has
// found the lock taken; then it goes on or is killed there.
TEST(InterruptedSave, ARunThatFindsASavesFilesWaitsForTheLockBeforeItReads) {
  if (under_emulator()) {
    GTEST_SKIP() << "qemu-user makes calls of its own under strace";
  }
  if (!strace_works()) FAIL() << "strace is needed for this case";
  struct Case {
    const char* label;
    bool torn;         // a crash left the file torn and its copy beside it
    bool loose;        // the print is shorter than the file
    const char* call;  // the first run stops after the nth such call
    int nth;
    bool killed;  // the first run is killed where it stopped, else goes on
  };
  // A stop that strace gives at a call comes once the call is done.
  const Case cases[] = {
      {"two runs after a crash: the first holds the lock for its repair", true,
       false, "flock", 1, false},
      {"a run killed once its copy is synced", false, false, "fsync", 1, true},
      {"a run killed after its write", false, false, "pwritev", 1, true},
      {"a run killed after its sync before the cut", false, true, "fsync", 3,
       true},
      {"a run killed after its cut", false, true, "ftruncate", 1, true},
      {"a run killed after its sync after the cut", false, true, "fsync", 4,
       true},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string old_bytes = configuration(c.loose);
    const std::string printed = print_of(old_bytes, "a");
    const std::string path = temp.write("cloud.xml", old_bytes);
    ASSERT_EQ(link(path.c_str(), temp.file("other").c_str()), 0);
    if (c.torn) {
      kill_at(path, "pwritev", 1);
      overwrite(path, printed.substr(0, 4096), 0);
    }
    TracedRun first({"-e", std::string("trace=flock,") + c.call, "-e",
                     "inject=" + std::string(c.call) +
                         ":signal=SIGSTOP:when=" + std::to_string(c.nth)},
                    {path, "a"});
    ASSERT_TRUE(first.shows("stopped by SIGSTOP")) << c.label;
    TracedRun second({"-e", "trace=flock"}, {path, "a"});
    const bool waited = second.shows("EAGAIN");
    kill(first.pid(), c.killed ? SIGKILL : SIGCONT);
    const RunResult first_run = first.wait();
    const RunResult second_run = second.wait();
    EXPECT_TRUE(waited) << c.label << ": the second run never met the lock";
    if (!c.killed) {
      EXPECT_EQ(first_run.status, 0) << c.label << ": " << first_run.out;
    }
    EXPECT_EQ(second_run.status, 0) << c.label << ": " << second_run.out;
    EXPECT_EQ(read_file(path), printed) << c.label;
    EXPECT_EQ(read_file(temp.file("other")), printed) << c.label;
    EXPECT_EQ(own_files(temp.path()), std::vector<std::string>{}) << c.label;
  }
}

// A check that refuses the file reads it again once the lock is free: a
// program that holds the lock may be saving it, and the first read found
// it mid-write.
TEST(InterruptedSave, ARefusedFileIsReadAgainOnceTheLockIsFree) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  TempFolder temp;
  const std::string whole = configuration(false);
  const std::string path = temp.write("cloud.xml", whole.substr(0, 4096));
  const int held = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  TracedRun run({"-e", "trace=openat,flock"}, {path, "a"});
  // The lock met after the check's read: the repair opens the file first,
  // then the check.
  const std::string opened = "\"" + path + "\"";
  const bool waited = run.comes_to([&](const std::string& trace) {
    const std::size_t first = trace.find(opened);
    const std::size_t read =
        first == std::string::npos ? first : trace.find(opened, first + 1);
    return read != std::string::npos &&
           trace.find("EAGAIN", read) != std::string::npos;
  });
  ASSERT_EQ(pwrite(held, whole.data(), whole.size(), 0),
            static_cast<ssize_t>(whole.size()));
  close(held);
  const RunResult result = run.wait();
  EXPECT_TRUE(waited) << "the check never met the lock: " << run.trace();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(read_file(path), print_of(whole, "a"));
}

// A save cut short after the repair looked and before the check read: the
// check refuses the torn file, and reads it again under the lock once the
// repair, under that same lock, has made it whole from its copy. The run
// is stopped once its repair has listed the folder and found nothing.
TEST(InterruptedSave, ACheckThatMeetsACrashSinceTheRepairReadsAgainAfterOne) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  TempFolder temp;
  const std::string old_bytes = configuration(false);
  const std::string printed = print_of(old_bytes, "a");
  const std::string path = temp.write("cloud.xml", old_bytes);
  ASSERT_EQ(link(path.c_str(), temp.file("other").c_str()), 0);
  // The listing's second call, which finds its end.
  TracedRun run({"-e", "trace=getdents64,flock", "-e",
                 "inject=getdents64:signal=SIGSTOP:when=2"},
                {path, "a"});
  ASSERT_TRUE(run.shows("stopped by SIGSTOP"));
  // Let go however the case ends, or its end would wait for ever.
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } const resume{run.pid()};
  kill_at(path, "pwritev", 1);
  overwrite(path, printed.substr(0, 4096), 0);
  ASSERT_EQ(own_files(temp.path()).size(), 1u);
  kill(run.pid(), SIGCONT);
  const RunResult result = run.wait();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(read_file(path), printed);
  EXPECT_EQ(own_files(temp.path()), std::vector<std::string>{});
}

// A file of one block before and after goes to the disk old or new by the
// order of the writes alone, so it gets no copy and its syncs; a larger one
// has its copy beside it when the write comes.
TEST(InterruptedSave, OnlyAFileOfMoreThanOneBlockHasACopyAtItsWrite) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  struct Case {
    const char* label;
    std::string bytes;
    std::size_t copies;
  };
  const std::string small =
      "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/>" + std::string(3000, ' ') +
      "<SERVER_GROUP Name=\"b\" Default=\"1\"/></NQ_CLOUD>\n";
  const Case cases[] = {
      {"one block", small, 0},
      {"more than one block", configuration(false), 1},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", c.bytes);
    ASSERT_EQ(link(path.c_str(), temp.file("other").c_str()), 0);
    kill_at(path, "pwritev", 1);
    EXPECT_EQ(read_file(path).substr(0, c.bytes.size()), c.bytes) << c.label;
    EXPECT_EQ(own_files(temp.path()).size(), c.copies) << c.label;
    EXPECT_EQ(run_velmora({path, "a"}).status, 0) << c.label;
    EXPECT_EQ(read_file(path), print_of(c.bytes, "a")) << c.label;
    EXPECT_EQ(own_files(temp.path()), std::vector<std::string>{}) << c.label;
  }
}

// Only a copy that no other user could have written is trusted.
TEST(InterruptedSave, ACopyOwnedByAnotherUserIsLeftAlone) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  if (!running_as_root()) GTEST_SKIP() << "needs a file of another user";
  TempFolder temp;
  const std::string old_bytes = configuration(false);
  const std::string path = temp.write("cloud.xml", old_bytes);
  ASSERT_EQ(link(path.c_str(), temp.file("other").c_str()), 0);
  kill_at(path, "pwritev", 1);
  const std::vector<std::string> left = own_files(temp.path());
  ASSERT_EQ(left.size(), 1u);
  const std::string copy = temp.file(left[0]);
  ASSERT_EQ(chown(copy.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  const std::string torn = print_of(old_bytes, "a").substr(0, 4096);
  overwrite(path, torn, 0);
  const std::string before = read_file(path);
  EXPECT_EQ(run_velmora({path, "a"}).status, 2);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(own_files(temp.path()), left);
}

// A replace killed before its swap leaves its new file, and after it the
// old one, beside the file: the next run removes either, and nothing else
// that looks like them.
TEST(InterruptedSave, TheNextRunRemovesWhatAnEarlierRunLeftForThisFileOnly) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string long_name = std::string(240, 'n') + ".xml";
  struct Case {
    const char* label;
    const char* name;
    const char* call;
  };
  const Case cases[] = {
      {"before the swap", "cloud.xml", "renameat2"},
      {"after the swap", "cloud.xml", "unlinkat"},
      {"a name too long to stand whole in another", long_name.c_str(),
       "renameat2"},
  };
  const std::string old_bytes = configuration(false);
  const std::string printed = print_of(old_bytes, "a");
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string path = temp.write(c.name, old_bytes);
    kill_at(path, c.call, 1);
    const std::vector<std::string> left = own_files(temp.path());
    ASSERT_EQ(left.size(), 1u) << c.label;
    EXPECT_LE(left[0].size(), 255u) << c.label;
    // Others' files that look like it: another file's, another folder's,
    // one of another kind, one with a second link.
    const std::string token = left[0].substr(0, left[0].size() - 6);
    const std::vector<std::string> kept = {
        ".velmora-else.xml" + token.substr(token.find('-', 9)) + "abcdef",
        token.substr(0, token.size() - 9) + "00000000-abcdef",
        token + "abcdefg",
        token + "linked",
        token + "folder",
    };
    for (const std::string& name : kept) temp.write(name, "theirs");
    ASSERT_EQ(link(temp.file(token + "linked").c_str(),
                   temp.file("elsewhere").c_str()),
              0);
    ASSERT_EQ(unlink(temp.file(token + "folder").c_str()), 0);
    ASSERT_EQ(mkdir(temp.file(token + "folder").c_str(), 0700), 0);
    const RunResult next = run_velmora({path, "a"});
    EXPECT_EQ(next.status, 0) << c.label;
    EXPECT_EQ(read_file(path), printed) << c.label;
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(own_files(temp.path()), expected) << c.label;
    EXPECT_EQ(read_file(temp.file(kept[0])), "theirs") << c.label;
  }
}

// What the run reads of a file beside the file named as its copy: its
// record's first lines, and the rest only when its size is what they give.
// One that matches nothing goes when it is of the run's own kind and user;
// anything else stays. As root, and as the file's owner.
struct PlantedCopy {
  const char* label;
  bool record;        // it begins with a copy's first lines, else zeros
  bool users;         // it is the run's user's, else the file's owner's
  bool unprivileged;  // the file's owner runs, else root
  bool removed;
};

std::ostream& operator<<(std::ostream& out, const PlantedCopy& c) {
  return out << c.label;
}

class Planted : public ::testing::TestWithParam<PlantedCopy> {};

TEST_P(Planted, IsSizedByItsRecordBeforeItIsRead) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const PlantedCopy& c = GetParam();
  if (!running_as_root() && (!c.users || c.unprivileged)) {
    GTEST_SKIP() << "needs files of another user";
  }
  const std::string record =
      "velmora copy 1\nfile-system 00\ninode 1\ngeneration -\nold 10\n"
      "new 10\n";
  constexpr off_t kPlanted = 64 << 20;
  TempFolder temp;
  const std::string old_bytes = configuration(false);
  const std::string path = temp.write("cloud.xml", old_bytes);
  // A save's new file tells the names the file's runs give.
  kill_at(path, "renameat2", 1);
  const std::vector<std::string> left = own_files(temp.path());
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(unlink(temp.file(left[0]).c_str()), 0);
  const std::string planted =
      temp.file(left[0].substr(0, left[0].size() - 6) + "abcdef.copy");
  write_file(planted, c.record ? record : std::string());
  ASSERT_EQ(truncate(planted.c_str(), kPlanted), 0);
  if (running_as_root() && (c.unprivileged || !c.users)) {
    for (const std::string& name : {temp.path(), path, planted}) {
      ASSERT_EQ(chown(name.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    }
  }
  TempFolder traces;
  ASSERT_EQ(chmod(traces.path().c_str(), 0777), 0);
  const std::string trace = traces.file("trace");
  RunOptions options;
  options.unprivileged = c.unprivileged;
  // strace starts the utility by its path: a copy that every user may run,
  // wherever the build folder is (a build chroot's is its builder's alone).
  TempFolder bin;
  ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
  const std::string binary = bin.write("velmora", read_file(VELMORA_BINARY));
  ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
  std::vector<std::string> command =
      traced_command({"-e", "trace=read,pread64"}, {path, "a"}, trace);
  std::replace(command.begin(), command.end(), std::string(VELMORA_BINARY),
               binary);
  const RunResult run = run_program(command, options);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(read_file(path), print_of(old_bytes, "a"));
  long long bytes = 0;
  std::istringstream lines(read_file(trace));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.rfind(" = ");
    if (equals != std::string::npos) {
      bytes += std::atoll(line.c_str() + equals + 3);
    }
  }
  EXPECT_LT(bytes, 1 << 20);
  EXPECT_EQ(access(planted.c_str(), F_OK) == 0, !c.removed);
}

INSTANTIATE_TEST_SUITE_P(
    AsACopy, Planted,
    ::testing::Values(
        PlantedCopy{"ACopysFirstLinesTheRunsUsers", true, true, false, true},
        PlantedCopy{"ACopysFirstLinesItsOwnersRun", true, true, true, true},
        PlantedCopy{"ACopysFirstLinesTheFilesOwnersRootsRun", true, false,
                    false, false},
        PlantedCopy{"ZerosNotACopy", false, true, false, false}),
    [](const ::testing::TestParamInfo<PlantedCopy>& info) {
      return std::string(info.param.label);
    });

// A name too long to stand whole in the names of the files beside it is
// shortened to a digest, which no other file's name takes for its own: a
// run on a file named like it leaves the long name's files alone.
TEST(InterruptedSave, ALongNamesFilesAreNoOtherFilesOwn) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string long_name = std::string(226, 'n');
  TempFolder temp;
  const std::string old_bytes = configuration(false);
  const std::string path = temp.write(long_name, old_bytes);
  kill_at(path, "renameat2", 1);
  const std::vector<std::string> left = own_files(temp.path());
  ASSERT_EQ(left.size(), 1u);
  // ".velmora-", then what stands for the name, then "-TOKEN-XXXXXX".
  const std::string stem = left[0].substr(9, left[0].size() - 9 - 16);
  const std::string others[] = {
      stem,
      stem[0] == '#' ? stem.substr(1) : "#" + stem,
  };
  for (const std::string& name : others) {
    const std::string other = temp.write(name, old_bytes);
    EXPECT_EQ(run_velmora({other, "a"}).status, 0) << name;
    EXPECT_EQ(read_file(other), print_of(old_bytes, "a")) << name;
    EXPECT_EQ(own_files(temp.path()), left) << name;
  }
  EXPECT_EQ(run_velmora({path, "a"}).status, 0);
  EXPECT_EQ(own_files(temp.path()), std::vector<std::string>{});
}

// A rewrite in place without a copy (a folder the user cannot write) grows
// a file by blanks first, and a shorter print is padded with blanks until
// the cut; a power loss can show them as zeros. Zeros after the end of the
// last top-level node are read as the blanks they stand for, and written
// only by a save; a run that refuses writes nothing at all, not even
// them. Zeros anywhere else are the file's, and refused.
TEST(InterruptedSave, ZerosAtTheEndAreReadAsBlanksAndARefusalWritesNothing) {
  const std::string document = configuration(false);
  struct Case {
    const char* label;
    std::string bytes;
    const char* group;
    int status;
    bool through_link;  // the path is a symbolic link to the file
  };
  const Case cases[] = {
      {"zeros after the document", document + std::string(300, '\0'), "a", 0,
       false},
      {"zeros and blanks", document + "  " + std::string(30, '\0'), "a", 0,
       false},
      {"zeros, then blanks (a cut not yet synced)",
       document + std::string(30, '\0') + std::string(5000, ' '), "a", 0,
       false},
      {"zeros across two blocks", document + std::string(5000, '\0'), "a", 0,
       false},
      {"through a link", document + std::string(30, '\0'), "a", 0, true},
      {"a group the file lacks", document + std::string(30, '\0'), "none", 2,
       false},
      {"a group the file lacks, through a link",
       document + std::string(30, '\0'), "none", 2, true},
      {"a text file given by mistake", "hello world\n" + std::string(1, '\0'),
       "a", 2, false},
      {"a text file given by mistake, through a link",
       "hello world\n" + std::string(1, '\0'), "a", 2, true},
      {"a zero inside as well",
       document.substr(0, 50) + '\0' + document.substr(51) +
           std::string(30, '\0'),
       "a", 2, false},
      {"a comment left open, which the zeros are in",
       document + "<!-- open" + std::string(30, '\0'), "a", 2, false},
      {"only zeros", std::string(30, '\0'), "a", 2, false},
  };
  const std::string printed = print_of(document, "a");
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string file = temp.write("cloud.xml", c.bytes);
    std::string path = file;
    if (c.through_link) {
      path = temp.file("link.xml");
      ASSERT_EQ(symlink("cloud.xml", path.c_str()), 0);
    }
    const struct stat before = lstat_of(file);
    const RunResult run = run_velmora({path, c.group});
    EXPECT_EQ(run.status, c.status) << c.label;
    EXPECT_EQ(run.out, c.status == 0 ? "" : "check_group_name return code=2\n")
        << c.label;
    if (c.status == 0) {
      EXPECT_EQ(read_file(file), printed) << c.label;
    } else {
      const struct stat after = lstat_of(file);
      EXPECT_EQ(read_file(file), c.bytes) << c.label;
      EXPECT_EQ(after.st_ino, before.st_ino) << c.label;
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.label;
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.label;
    }
    if (c.through_link) {
      EXPECT_TRUE(S_ISLNK(lstat_of(path).st_mode)) << c.label;
    }
    EXPECT_EQ(own_files(temp.path()), std::vector<std::string>{}) << c.label;
  }
}

}  // namespace
}  // namespace velmora
