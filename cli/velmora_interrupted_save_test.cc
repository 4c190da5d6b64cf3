// SPDX-License-Identifier: MIT
// A save cut short, by a kill at a chosen call, and what the next run makes
// of what it left: a rewrite in place finished from the journal in the
// file, or cut back, files left beside it removed, and nothing touched
// that is not the run's own for this file. The built binary on real files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// The journal in a file that a kill left: where it begins, and the block
// of the file system it is aligned to.
std::size_t journal_at(const std::string& bytes) {
  return bytes.find("<!-- velmora journal ");
}

std::size_t block_of(const std::string& path) {
  struct statfs info {};
  EXPECT_EQ(statfs(path.c_str(), &info), 0);
  return static_cast<std::size_t>(info.f_frsize);
}

// A rewrite in place for a second hard link killed after its journal is in
// the file; then what a power loss or another program could have made of
// the file. The next run finishes the rewrite only where every unit is old
// or new (or, past the end, blank or zero); else the journal is an
// ordinary comment, kept as any other.
TEST(InterruptedSave, TheNextRunFinishesARewriteOnlyAsItsJournalProves) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  struct Case {
    const char* label;
    bool loose;  // the print is shorter than the file
    const char* kill;
    // Given the file, the old and the new bytes.
    void (*after)(const std::string& file, const std::string& old_bytes,
                  const std::string& printed);
    enum { kFinished, kSavedAsEdited, kRefused, kCutBack } outcome;
  };
  const Case cases[] = {
      {"the journal's sync: the old bytes, blanks, the journal", false,
       "fsync:when=1",
       [](const std::string&, const std::string&, const std::string&) {},
       Case::kFinished},
      {"the new bytes' write", true, "pwritev:when=1",
       [](const std::string&, const std::string&, const std::string&) {},
       Case::kFinished},
      {"the new bytes in, not synced", true, "fsync:when=2",
       [](const std::string&, const std::string&, const std::string&) {},
       Case::kFinished},
      {"the first unit new, the rest old", false, "pwritev:when=1",
       [](const std::string& file, const std::string&,
          const std::string& printed) {
         overwrite(file, printed.substr(0, 512), 0);
       },
       Case::kFinished},
      {"a shorter print: the last units new", true, "pwritev:when=1",
       [](const std::string& file, const std::string&,
          const std::string& printed) {
         // Past the new end, the blanks written with the new bytes.
         const std::size_t from = printed.size() / 512 * 512 - 1024;
         overwrite(file, (printed + std::string(1024, ' ')).substr(from, 2048),
                   static_cast<off_t>(from));
       },
       Case::kFinished},
      {"a shorter print, cut: zeros past its end", true, "ftruncate:when=1",
       [](const std::string& file, const std::string&,
          const std::string& printed) {
         overwrite(file, printed + std::string(100, '\0'), 0);
       },
       Case::kFinished},
      {"another program's edit since, the journal kept", false, "fsync:when=1",
       [](const std::string& file, const std::string& old_bytes,
          const std::string&) {
         overwrite(file, "h", static_cast<off_t>(old_bytes.find("\"g1\"") + 1));
       },
       Case::kSavedAsEdited},
      {"a unit of zeros inside the document", false, "pwritev:when=1",
       [](const std::string& file, const std::string&, const std::string&) {
         overwrite(file, std::string(512, '\0'), 1024);
       },
       Case::kRefused},
      {"the journal's first line alone reached the disk", false, "fsync:when=1",
       [](const std::string& file, const std::string& old_bytes,
          const std::string&) {
         const std::string bytes = read_file(file);
         const std::size_t at = journal_at(bytes);
         const std::size_t line = bytes.find('\n', at) + 1;
         overwrite(file, std::string(bytes.size() - line, '\0'),
                   static_cast<off_t>(line));
         (void)old_bytes;
       },
       Case::kCutBack},
      {"none of the journal reached the disk", false, "fsync:when=1",
       [](const std::string& file, const std::string& old_bytes,
          const std::string&) {
         const std::string bytes = read_file(file);
         overwrite(file, std::string(bytes.size() - old_bytes.size(), '\0'),
                   static_cast<off_t>(old_bytes.size()));
       },
       Case::kCutBack},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string old_bytes = configuration(c.loose);
    const std::string printed = print_of(old_bytes, "a");
    const std::string path = temp.write("cloud.xml", old_bytes);
    ASSERT_EQ(link(path.c_str(), temp.file("other").c_str()), 0);
    const std::string call = c.kill;
    const std::string name = call.substr(0, call.find(':'));
    ASSERT_NE(
        run_traced_velmora(
            {"-e", "trace=" + name, "-e",
             "inject=" + name + ":signal=KILL:" + call.substr(name.size() + 1)},
            {path, "a"})
            .status,
        0)
        << c.label;
    ASSERT_NE(journal_at(read_file(path)), std::string::npos) << c.label;
    c.after(path, old_bytes, printed);
    const std::string before = read_file(path);
    // The companion tells what the next run's repair makes of the journal,
    // and writes nothing: 1 where the repair changes what the check reads.
    // Where none of the journal is left, the zeros read as blanks.
    const RunResult told = run_velmora_explain({"--json", path, "a"});
    const bool left = journal_at(before) != std::string::npos;
    const bool repaired =
        left && (c.outcome == Case::kFinished || c.outcome == Case::kCutBack);
    const char* const told_repair =
        !left                          ? "\"interrupted\":{\"found\":false"
        : c.outcome == Case::kFinished ? "finish that save"
        : c.outcome == Case::kCutBack  ? "cut the file back"
                                       : "stays an ordinary comment";
    EXPECT_NE(told.out.find(told_repair), std::string::npos)
        << c.label << ": " << told.out;
    EXPECT_EQ(told.status, repaired                      ? 1
                           : c.outcome == Case::kRefused ? 2
                                                         : 0)
        << c.label << ": " << told.out;
    EXPECT_EQ(read_file(path), before) << c.label;
    const RunResult next = run_velmora({path, "a"});
    EXPECT_EQ(next.err, "") << c.label;
    switch (c.outcome) {
      case Case::kFinished:
      case Case::kCutBack:
        EXPECT_EQ(next.status, 0) << c.label;
        EXPECT_EQ(read_file(path), printed) << c.label;
        break;
      case Case::kSavedAsEdited:
        EXPECT_EQ(next.status, 0) << c.label;
        EXPECT_EQ(read_file(path), print_of(before, "a")) << c.label;
        break;
      case Case::kRefused:
        EXPECT_EQ(next.status, 2) << c.label;
        EXPECT_EQ(read_file(path), before) << c.label;
        break;
    }
    EXPECT_EQ(own_files(temp.path()), std::vector<std::string>{}) << c.label;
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
    bool torn;         // a crash left the file torn, its journal in it
    bool loose;        // the print is shorter than the file
    const char* call;  // the first run stops after the nth such call
    int nth;
    bool killed;  // the first run is killed where it stopped, else goes on
  };
  // A stop that strace gives at a call comes once the call is done.
  const Case cases[] = {
      {"two runs after a crash: the first holds the lock for its repair", true,
       false, "flock", 1, false},
      {"a run killed once its journal is written", false, false, "pwrite64", 1,
       true},
      {"a run killed once its journal is synced", false, false, "fsync", 1,
       true},
      {"a run killed after its write", false, false, "pwritev", 1, true},
      {"a run killed after its sync before the cut", false, true, "fsync", 2,
       true},
      {"a run killed after its cut", false, true, "ftruncate", 1, true},
      {"a run killed after its sync after the cut", false, true, "fsync", 3,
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
      overwrite(path, printed.substr(0, 512), 0);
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

// A save cut short after the repair looked and before the check read. A
// torn file: the check refuses it, and reads it again under the lock once
// the repair, under that same lock, has finished it from its journal. A
// file that still loads, its journal after the old document: the check
// passes, and the update, once it holds the lock, finishes the journal
// before it reads the file, which would otherwise take the journal in as
// a comment of its own. The run is stopped once its repair has looked at
// the file and its folder and found nothing.
TEST(InterruptedSave, ACheckThatMeetsACrashSinceTheRepairReadsAgainAfterOne) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  for (const bool torn : {true, false}) {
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
    // A unit new, the rest old: no longer a document.
    if (torn) overwrite(path, printed.substr(0, 512), 0);
    ASSERT_NE(journal_at(read_file(path)), std::string::npos);
    kill(run.pid(), SIGCONT);
    const RunResult result = run.wait();
    EXPECT_EQ(result.status, 0) << torn << result.out;
    EXPECT_EQ(read_file(path), printed) << torn;
    EXPECT_EQ(own_files(temp.path()), std::vector<std::string>{}) << torn;
  }
}

// Every rewrite in place, of one block or many, for each reason, has its
// journal in the file when it writes the new bytes: at the first multiple
// of the file system's block past both lengths, with nothing beside the
// file.
TEST(InterruptedSave, EveryRewriteInPlaceHasItsJournalAtItsWrite) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  struct Case {
    const char* label;
    std::string bytes;
  };
  const std::string small =
      "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/>" + std::string(3000, ' ') +
      "<SERVER_GROUP Name=\"b\" Default=\"1\"/></NQ_CLOUD>\n";
  const Case cases[] = {
      {"one block", small},
      {"more than one block", configuration(false)},
      {"more than one block, shrinking", configuration(true)},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", c.bytes);
    ASSERT_EQ(link(path.c_str(), temp.file("other").c_str()), 0);
    const std::string printed = print_of(c.bytes, "a");
    kill_at(path, "pwritev", 1);
    const std::string bytes = read_file(path);
    const std::size_t at = journal_at(bytes);
    const std::size_t block = block_of(path);
    EXPECT_TRUE(document_then_journal(bytes, c.bytes)) << c.label;
    EXPECT_EQ(at % block, 0u) << c.label;
    EXPECT_GE(at, std::max(c.bytes.size(), printed.size())) << c.label;
    EXPECT_LT(at, std::max(c.bytes.size(), printed.size()) + block) << c.label;
    EXPECT_EQ(own_files(temp.path()), std::vector<std::string>{}) << c.label;
    EXPECT_EQ(run_velmora({path, "a"}).status, 0) << c.label;
    EXPECT_EQ(read_file(path), printed) << c.label;
  }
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

// A name too long to stand whole in the names of the files beside it is
// shortened to a digest, which no other file's name takes for its own: a
// run on a file named like it leaves the long name's files alone.
TEST(InterruptedSave, ALongNamesFilesAreNoOtherFilesOwn) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const std::string long_name = std::string(231, 'n');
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

// A rewrite in place grows a file by blanks and its journal first, and a
// shorter print is padded with blanks until the cut; a power loss can show
// them as zeros. Zeros after the end of the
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
