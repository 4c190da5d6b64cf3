// SPDX-License-Identifier: MIT
// The file is more than its bytes: what a run keeps of it, which other
// files it never touches, and whom it waits for. The built binary on real
// files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "testing/file_status.h"
#include "testing/printed_lines.h"
#include "testing/run_program.h"
#include "testing/temp_folder.h"
#include "testing/traced_run.h"
#include "testing/xml_shapes.h"

namespace velmora {
namespace {

// Whether `trace` shows an open of `path` that could write it.
bool opened_for_writing(const std::string& trace, const std::string& path) {
  std::size_t start = 0;
  for (std::size_t end = trace.find('\n'); end != std::string::npos;
       start = end + 1, end = trace.find('\n', start)) {
    const std::string line = trace.substr(start, end - start);
    if (line.find("open") != std::string::npos &&
        line.find("\"" + path + "\"") != std::string::npos &&
        (line.find("O_RDWR") != std::string::npos ||
         line.find("O_WRONLY") != std::string::npos)) {
      return true;
    }
  }
  return false;
}

class WholeFile : public ::testing::Test {
 protected:
  TempFolder temp_;
};

struct UnchangedCase {
  const char* name;
  int mode;
  bool immutable;
  int status;
};

// Named in the test list by its name, not its bytes.
void PrintTo(const UnchangedCase& c, std::ostream* out) { *out << c.name; }

const UnchangedCase kUnchangedCases[] = {
    {"AWritableFile", 0644, false, 0},
    {"AReadOnlyFile", 0444, false, 5},
    {"AnImmutableFile", 0644, true, 5},
};

class UnchangedFile : public WholeFile,
                      public ::testing::WithParamInterface<UnchangedCase> {};

// A watcher that reloads its configuration whenever the file is closed
// after writing sees nothing when nothing changes; and a file that could
// not be written still gives 5, told without opening it for writing.
TEST_P(UnchangedFile, IsNeverOpenedForWriting) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  const UnchangedCase& c = GetParam();
  if (c.immutable && !root_of_the_machine()) GTEST_SKIP() << "needs root";
  // A copy that every user may run, wherever the build folder is.
  TempFolder bin;
  const std::string binary = bin.file("velmora");
  write_file(binary, read_file(VELMORA_BINARY));
  ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
  const std::string path = temp_.write("cloud.xml", kTwoGroupsWithA);
  ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
  if (c.immutable) {
    ASSERT_EQ(run_program({"/usr/bin/chattr", "+i", path}).status, 0);
  }
  TempFolder traces;
  const std::string trace = traces.file("trace.txt");
  std::vector<std::string> argv = strace_command(trace);
  // Root may write a read-only file: the read-only case runs as nobody.
  if (c.mode == 0444 && running_as_root()) {
    argv.insert(argv.end(), {"-u", "nobody"});
  }
  argv.insert(argv.end(),
              {"-e", "trace=open,openat,openat2", binary, path, "a"});
  const RunResult run = run_program(argv);
  if (c.immutable) run_program({"/usr/bin/chattr", "-i", path});
  EXPECT_EQ(run.status, c.status) << run.out;
  EXPECT_EQ(run.out, c.status == 0 ? "" : kUpdateFailed5);
  EXPECT_FALSE(opened_for_writing(read_file(trace), path)) << read_file(trace);
  EXPECT_EQ(read_file(path), kTwoGroupsWithA);
}

INSTANTIATE_TEST_SUITE_P(
    ARunThatChangesNothing, UnchangedFile, ::testing::ValuesIn(kUnchangedCases),
    [](const ::testing::TestParamInfo<UnchangedCase>& info) {
      return std::string(info.param.name);
    });

// The set-id bits on the rewrite in place (a second hard link), which a
// write by a writer without CAP_FSETID clears: given back where the writer
// may (set-uid by the owner or with CAP_FOWNER, set-gid by a member of the
// file's group or with CAP_FSETID), else 5 with every byte and the mode
// kept, before anything is written.
TEST_F(WholeFile, SetIdBitsAreGivenBackInPlaceOr5BeforeAnyWrite) {
  if (!running_as_root()) GTEST_SKIP() << "needs files of other users";
  constexpr gid_t kGroup = 4242;
  const std::string user = "--reuid=" + std::to_string(unprivileged_uid());
  const std::string group = "--regid=" + std::to_string(unprivileged_gid());
  const std::string member = "--groups=" + std::to_string(kGroup);
  struct Case {
    const char* label;
    bool owned;  // the file is nobody's, else root's
    mode_t mode;
    std::vector<std::string> as;  // setpriv's options, none for root
    int status;
    // Run in a user namespace of its own (unshare --map-root-user), which
    // maps only the run's user and group, and holds every capability
    // there: CAP_FSETID and CAP_FOWNER count only for a file whose owner
    // and group it maps.
    bool own_namespace = false;
    // The file's group is the run's own group, else kGroup.
    bool runs_group = false;
  };
  const Case cases[] = {
      {"in a namespace of its own, a member of the group: neither mapped",
       false,
       02674,
       {user, group, member},
       5,
       true},
      {"in a namespace of its own, the owner outside the group: the group "
       "not mapped",
       true,
       02674,
       {user, group, "--clear-groups"},
       5,
       true},
      {"in a namespace of its own, the owner in another group that it does "
       "not map either: both show as the overflow group",
       true,
       02674,
       {user, group, "--groups=" + std::to_string(kGroup + 1)},
       5,
       true},
      {"in a namespace of its own that maps the owner and the group",
       true,
       02674,
       {user, group, "--clear-groups"},
       0,
       true,
       true},
      {"a member of the group, not the owner",
       false,
       06775,
       {user, group, member},
       5},
      {"the owner outside the group, set-gid",
       true,
       02755,
       {user, group, "--clear-groups"},
       5},
      {"the owner outside the group, both",
       true,
       06755,
       {user, group, "--clear-groups"},
       5},
      {"the owner outside the group, set-uid",
       true,
       04755,
       {user, group, "--clear-groups"},
       0},
      {"the owner in the group", true, 06775, {user, group, member}, 0},
      {"root", true, 06755, {}, 0},
      {"root without CAP_FSETID, outside the group",
       true,
       02755,
       {"--bounding-set=-fsetid", "--clear-groups"},
       5},
      {"root without CAP_FSETID, in the group",
       true,
       06755,
       {"--bounding-set=-fsetid", member},
       0},
      {"root without CAP_FSETID and CAP_FOWNER",
       true,
       04755,
       {"--bounding-set=-fsetid,-fowner", "--clear-groups"},
       5},
  };
  // A copy that every user may run, wherever the build folder is.
  TempFolder bin;
  const std::string binary = bin.file("velmora");
  write_file(binary, read_file(VELMORA_BINARY));
  ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
  ASSERT_EQ(chmod(bin.file("").c_str(), 0755), 0);
  // A build chroot cannot make a user namespace (the kernel refuses one to
  // a chrooted caller): its rows are left out there, and said so.
  const bool namespaces =
      run_program({"/usr/bin/unshare", "--map-root-user", "true"}).status == 0;
  int left_out = 0;
  for (const Case& c : cases) {
    if (c.own_namespace && !namespaces) {
      ++left_out;
      continue;
    }
    TempFolder temp;
    ASSERT_EQ(chmod(temp.file("").c_str(), 0755), 0);
    const std::string path = temp.write("cloud.xml", kTwoGroups);
    ASSERT_EQ(link(path.c_str(), temp.file("other.xml").c_str()), 0);
    const gid_t file_group = c.runs_group ? unprivileged_gid() : kGroup;
    ASSERT_EQ(chown(path.c_str(), c.owned ? unprivileged_uid() : 0, file_group),
              0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const ino_t inode = lstat_of(path).st_ino;
    std::vector<std::string> argv;
    if (!c.as.empty()) {
      argv = {"/usr/bin/setpriv"};
      argv.insert(argv.end(), c.as.begin(), c.as.end());
    }
    if (c.own_namespace) {
      argv.insert(argv.end(), {"/usr/bin/unshare", "--map-root-user"});
    }
    argv.insert(argv.end(), {binary, path, "a"});
    const RunResult run = run_program(argv);
    EXPECT_EQ(run.status, c.status) << c.label << ": " << run.out << run.err;
    EXPECT_EQ(lstat_of(path).st_mode & 07777, c.mode) << c.label;
    EXPECT_EQ(lstat_of(path).st_ino, inode) << c.label;
    EXPECT_EQ(read_file(path), c.status == 0 ? std::string(kTwoGroupsWithA)
                                             : std::string(kTwoGroups))
        << c.label;
    EXPECT_EQ(temp.names(),
              (std::vector<std::string>{"cloud.xml", "other.xml"}))
        << c.label;
  }
  if (left_out > 0) {
    GTEST_SKIP() << left_out
                 << " rows need a user namespace, which cannot be made here";
  }
}

// Zeros at the end of a file, which a cut or a power loss leaves of the
// blanks a rewrite in place writes, are read as blanks and written only by
// the save: its owner's run keeps the set-id bits, root's the capability.
TEST_F(WholeFile, ZerosAtTheEndAreSavedWithTheModeAndTheCapabilityKept) {
  if (!running_as_root()) GTEST_SKIP() << "needs files of other users";
  constexpr gid_t kGroup = 4242;
  const std::string user = "--reuid=" + std::to_string(unprivileged_uid());
  const std::string group = "--regid=" + std::to_string(unprivileged_gid());
  const std::string member = "--groups=" + std::to_string(kGroup);
  // cap_net_raw, permitted and effective: a write clears it
  const std::string capability = "0x0100000200200000000000000000000000000000";
  struct Case {
    const char* label;
    mode_t mode;
    bool capable;  // with a file capability, and run by root
  };
  const Case cases[] = {
      {"set-uid, its owner's run", 04644, false},
      {"set-gid, its owner's run in the group", 02674, false},
      {"both, its owner's run in the group", 06755, false},
      {"a file capability, root's run", 0755, true},
  };
  TempFolder bin;
  const std::string binary = bin.file("velmora");
  write_file(binary, read_file(VELMORA_BINARY));
  ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
  ASSERT_EQ(chmod(bin.file("").c_str(), 0755), 0);
  for (const Case& c : cases) {
    TempFolder temp;
    ASSERT_EQ(chown(temp.file("").c_str(), unprivileged_uid(), kGroup), 0);
    const std::string path = temp.write(
        "cloud.xml", std::string(kTwoGroups) + "  " + std::string(3, '\0'));
    ASSERT_EQ(chown(path.c_str(), unprivileged_uid(), kGroup), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    std::vector<std::string> argv;
    if (c.capable) {
      ASSERT_EQ(run_program({"/usr/bin/setfattr", "-n", "security.capability",
                             "-v", capability, path})
                    .status,
                0);
    } else {
      argv = {"/usr/bin/setpriv", user, group, member};
    }
    argv.insert(argv.end(), {binary, path, "a"});
    const RunResult run = run_program(argv);
    EXPECT_EQ(run.status, 0) << c.label << ": " << run.out << run.err;
    EXPECT_EQ(read_file(path), kTwoGroupsWithA) << c.label;
    EXPECT_EQ(lstat_of(path).st_mode & 07777, c.mode) << c.label;
    if (c.capable) {
      std::string shown = "# file: " + path;
      shown += "\nsecurity.capability=" + capability + "\n\n";
      EXPECT_EQ(run_program({"/usr/bin/getfattr", "--absolute-names", "-e",
                             "hex", "-n", "security.capability", path})
                    .out,
                shown)
          << c.label;
    }
    EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"}) << c.label;
  }
}

// The names of the extended attributes of `path`, sorted.
std::vector<std::string> attribute_names(const std::string& path) {
  char list[4096];
  const ssize_t size = listxattr(path.c_str(), list, sizeof list);
  EXPECT_GE(size, 0) << path;
  std::vector<std::string> names;
  for (ssize_t at = 0; at < size;) {
    names.emplace_back(list + at);
    at += static_cast<ssize_t>(names.back().size()) + 1;
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Which extended attributes a replace by a new file carries over: root's
// run all but those /etc/xattr.conf says to skip (security.evm, XFS's old
// trusted.SGI_* names, user.Beagle.*), silently; a run without privilege
// cannot even see trusted.* ones, which the new file then lacks.
TEST_F(WholeFile, ExtendedAttributesAreKeptButThoseSkippedOrUnseen) {
  if (!root_of_the_machine()) GTEST_SKIP() << "needs root to set trusted.*";
  struct Case {
    const char* label;
    bool unprivileged;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"root", false, {"trusted.note", "user.note"}},
      {"the owner without privilege", true, {"user.note"}},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", kTwoGroups);
    if (c.unprivileged) {
      ASSERT_EQ(
          chown(temp.file("").c_str(), unprivileged_uid(), unprivileged_gid()),
          0);
      ASSERT_EQ(chown(path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    }
    for (const char* name : {"trusted.note", "user.note", "security.evm",
                             "trusted.SGI_ACL_FILE", "user.Beagle.index"}) {
      ASSERT_EQ(setxattr(path.c_str(), name, "v", 1, 0), 0) << name;
    }
    const ino_t before = lstat_of(path).st_ino;
    RunOptions options;
    options.unprivileged = c.unprivileged;
    const RunResult run = run_velmora({path, "a"}, options);
    EXPECT_EQ(run.status, 0) << c.label << ": " << run.out;
    EXPECT_EQ(read_file(path), kTwoGroupsWithA) << c.label;
    EXPECT_NE(lstat_of(path).st_ino, before) << c.label << ": by a new file";
    EXPECT_EQ(attribute_names(path), c.kept) << c.label;
  }
}

// Another user swaps the file for a link to a file of root's just after
// root's run opened it. The run resolved the path once: it neither replaces
// nor touches the other file, nor makes anything in its folder.
TEST_F(WholeFile, AFileSwappedForALinkMidRunLeavesTheLinksTargetAlone) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  if (!running_as_root()) GTEST_SKIP() << "needs a file of another user's";
  const std::string shared = temp_.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);  // as /tmp is
  const std::string secret = temp_.file("secret");
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  const std::string victim = temp_.write("secret/victim.conf", "root only\n");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  const std::string path = temp_.write("shared/cloud.xml", kTwoGroups);
  ASSERT_EQ(chown(path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  // Run through a link, so that the run reads one: the moment of the swap.
  const std::string link = shared + "/link.xml";
  ASSERT_EQ(symlink("cloud.xml", link.c_str()), 0);
  const struct stat victim_before = lstat_of(victim);
  const struct stat secret_before = lstat_of(secret);

  TracedRun traced(
      {"-e", "trace=?readlink,readlinkat,renameat2,?rename,renameat", "-e",
       "inject=?readlink,readlinkat:delay_enter=1500000:when=1"},
      {link, "a"});
  // The swap comes once the trace shows the run held at its read of the
  // link, or once the run has ended without it.
  traced.shows("readlink");
  // The other user's swap: a link to root's file, renamed over theirs.
  const std::string swap = shared + "/swap";
  ASSERT_EQ(symlink(victim.c_str(), swap.c_str()), 0);
  ASSERT_EQ(rename(swap.c_str(), path.c_str()), 0);
  const RunResult run = traced.wait();
  const std::string calls = traced.trace();
  ASSERT_NE(calls.find("DELAYED"), std::string::npos)
      << "the swap did not land inside the run:\n"
      << calls;
  EXPECT_NE(run.status, 0) << run.out;

  EXPECT_EQ(read_file(victim), "root only\n");
  const struct stat victim_after = lstat_of(victim);
  EXPECT_EQ(victim_after.st_ino, victim_before.st_ino);
  EXPECT_EQ(victim_after.st_uid, 0u);
  EXPECT_EQ(victim_after.st_mode & 07777, 0600u);
  EXPECT_EQ(victim_after.st_ctim.tv_nsec, victim_before.st_ctim.tv_nsec);
  EXPECT_EQ(lstat_of(secret).st_mtim.tv_nsec, secret_before.st_mtim.tv_nsec);
  EXPECT_EQ(folder_names(secret), std::vector<std::string>{"victim.conf"});
  EXPECT_EQ(folder_names(shared),
            (std::vector<std::string>{"cloud.xml", "link.xml"}));
}

// A folder that takes new names but lets none go (chattr +a): a new file
// could be made there but never renamed into place or removed.
TEST_F(WholeFile, AnAppendOnlyFolderIsRewrittenInPlaceWithNoStrayFile) {
  if (!root_of_the_machine()) GTEST_SKIP() << "only root sets the flag";
  const std::string folder = temp_.file("log");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = temp_.write("log/cloud.xml", kTwoGroups);
  const ino_t before = lstat_of(path).st_ino;
  ASSERT_EQ(run_program({"/usr/bin/chattr", "+a", folder}).status, 0);
  const RunResult run = run_velmora({path, "a"});
  const std::vector<std::string> names = folder_names(folder);
  run_program({"/usr/bin/chattr", "-a", folder});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(path), kTwoGroupsWithA);
  EXPECT_EQ(lstat_of(path).st_ino, before);
  EXPECT_EQ(names, std::vector<std::string>{"cloud.xml"});
}

// Every step after the open works relative to the file's folder: a path
// that only makes sense from a working folder deeper than PATH_MAX works.
TEST_F(WholeFile, AFileDeeperThanPathMaxIsReplaced) {
  const std::string component(200, 'd');
  std::vector<std::string> steps(25, component);  // 5,000 bytes and more
  const int status = run_in_child([&] {
    if (chdir(temp_.path().c_str()) != 0) return 120;
    for (const std::string& step : steps) {
      if (mkdir(step.c_str(), 0755) != 0 || chdir(step.c_str()) != 0) {
        return 121;
      }
    }
    write_file("cloud.xml", kTwoGroups);
    execl(VELMORA_BINARY, VELMORA_BINARY, "cloud.xml", "a", nullptr);
    return 122;
  });
  EXPECT_EQ(status, 0);
  const int bytes = run_in_child([&] {
    if (chdir(temp_.path().c_str()) != 0) return 120;
    for (const std::string& step : steps) {
      if (chdir(step.c_str()) != 0) return 121;
    }
    const bool right =
        read_file("cloud.xml") == kTwoGroupsWithA &&
        folder_names(".") == std::vector<std::string>{"cloud.xml"};
    // Removed from the inside: no path reaches this deep.
    unlink("cloud.xml");
    for (std::size_t i = steps.size(); i > 0; --i) {
      if (chdir("..") != 0 || rmdir(component.c_str()) != 0) return 123;
    }
    return right ? 0 : 1;
  });
  EXPECT_EQ(bytes, 0);
}

// A folder where no new file can be made (not the user's, a read-only
// mount, a security module's refusal) has the file rewritten in place; any
// other failure to make one gives 5.
TEST_F(WholeFile, AFolderThatTakesNoNewFileHasTheFileRewrittenInPlace) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  // Which open of the run makes the temporary file.
  int making = 0;
  {
    const std::string path = temp_.write("cloud.xml", kTwoGroups);
    int status = 0;
    const std::vector<std::string> opens =
        calls_of_run("openat", {path, "a"}, &status);
    ASSERT_EQ(status, 0);
    for (std::size_t i = 0; i < opens.size() && making == 0; ++i) {
      if (opens[i].find("O_CREAT") != std::string::npos) {
        making = static_cast<int>(i + 1);
      }
    }
    ASSERT_GT(making, 0);
  }
  struct Case {
    const char* error;
    int status;
    bool in_place;
  };
  const Case cases[] = {
      {"EACCES", 0, true},
      {"EPERM", 0, true},
      {"EROFS", 0, true},
      {"EIO", 5, false},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", kTwoGroups);
    const ino_t before = lstat_of(path).st_ino;
    const RunResult run =
        run_traced_velmora({"-e", "trace=openat", "-e",
                            std::string("inject=openat:error=") + c.error +
                                ":when=" + std::to_string(making)},
                           {path, "a"});
    EXPECT_EQ(run.status, c.status) << c.error << ": " << run.out;
    EXPECT_EQ(read_file(path),
              c.status == 0 ? std::string(kTwoGroupsWithA) : kTwoGroups)
        << c.error;
    EXPECT_EQ(lstat_of(path).st_ino, before) << c.error;
    EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"}) << c.error;
  }
}

// A link whose target is longer than a first guess at its length is read
// whole, and followed to the very file.
TEST_F(WholeFile, ALinkWithALongTargetIsFollowedToItsFile) {
  const std::string deep = temp_.file(std::string(150, 'f'));
  ASSERT_TRUE(make_folder(deep));
  ASSERT_TRUE(make_folder(deep + "/" + std::string(150, 'g')));
  const std::string target =
      deep + "/" + std::string(150, 'g') + "/cloud.xml";  // over 300 bytes
  write_file(target, kTwoGroups);
  const std::string link = temp_.file("link.xml");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const ino_t before = lstat_of(target).st_ino;
  const RunResult run = run_velmora({link, "a"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(target), kTwoGroupsWithA);
  EXPECT_NE(lstat_of(target).st_ino, before);  // replaced, not rewritten
  EXPECT_TRUE(S_ISLNK(lstat_of(link).st_mode));
}

// A program that holds a lease on the file (as file servers do) is told to
// let go, and the run waits for it instead of failing.
TEST_F(WholeFile, ALeaseHolderIsWaitedForWhileItLetsGo) {
  struct Case {
    const char* label;
    int lease;
    bool linked;  // rewritten in place, so opened for writing
  };
  const Case cases[] = {
      {"a write lease, which every open breaks", F_WRLCK, false},
      {"a read lease, which a write breaks", F_RDLCK, true},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", kTwoGroups);
    if (c.linked) {
      ASSERT_EQ(link(path.c_str(), temp.file("other").c_str()), 0);
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      sigset_t io;
      sigemptyset(&io);
      sigaddset(&io, SIGIO);
      sigprocmask(SIG_BLOCK, &io, nullptr);
      const int fd = open(path.c_str(), c.lease == F_WRLCK ? O_RDWR : O_RDONLY);
      char answer = fd >= 0 && fcntl(fd, F_SETLEASE, c.lease) == 0 ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1 || answer != 'y') _exit(1);
      const timespec patience{20, 0};
      if (sigtimedwait(&io, nullptr, &patience) != SIGIO) _exit(2);
      usleep(200 * 1000);  // what it does before it lets go
      fcntl(fd, F_SETLEASE, F_UNLCK);
      _exit(0);
    }
    char answer = 'n';
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(answer, 'y') << c.label << ": no lease";
    const RunResult run = run_velmora({path, "a"});
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << c.label << ": the lease was not broken";
    EXPECT_EQ(run.status, 0) << c.label << ": " << run.out;
    EXPECT_EQ(read_file(path), kTwoGroupsWithA) << c.label;
  }
}

// The system's own tools on a file with an access list and an attribute,
// before and after a run that replaces it by a new file.
TEST_F(WholeFile, AnAccessListAndAttributesAreKeptAsTheToolsShowThem) {
  const std::string folder = temp_.file("etc");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = temp_.write("etc/cloud.xml", kTwoGroups);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(run_program({"/usr/bin/setfacl", "-m", "u:65534:rw", path}).status,
            0);
  ASSERT_EQ(run_program({"/usr/bin/setfattr", "-n", "user.owner", "-v",
                         "installer", path})
                .status,
            0);
  const std::vector<std::string> acl{"/usr/bin/getfacl", "-n", "-p", path};
  const std::vector<std::string> xattrs{"/usr/bin/getfattr", "-d",
                                        "--absolute-names", path};
  const std::string acl_before = run_program(acl).out;
  const std::string xattrs_before = run_program(xattrs).out;
  const struct stat before = lstat_of(path);
  const RunResult run = run_velmora({path, "a"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(lstat_of(path).st_ino, before.st_ino) << "not a new file";
  EXPECT_EQ(read_file(path), kTwoGroupsWithA);
  EXPECT_EQ(run_program(acl).out, acl_before);
  EXPECT_EQ(run_program(xattrs).out, xattrs_before);
  // The group's bits are the list's mask, and stay it.
  EXPECT_EQ(lstat_of(path).st_mode, before.st_mode);
}

// The numbers, among the ioctls of a run on a file of `contents`, of those
// that ask `request`, from a trace of such a run. Counted rather than
// written down: the calls before them differ where an emulator answers
// some requests itself.
std::vector<int> ioctl_numbers(const char* contents, const char* request) {
  TempFolder temp;
  const std::string path = temp.write("cloud.xml", contents);
  int status = 0;
  const std::vector<std::string> calls =
      calls_of_run("ioctl", {path, "a"}, &status);
  EXPECT_EQ(status, 0);
  std::vector<int> numbers;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].find(request) != std::string::npos) {
      numbers.push_back(static_cast<int>(i + 1));
    }
  }
  return numbers;
}

// What the system answers when the lock is asked for, or a file's flags
// are read, decides the outcome: a file system without such locks or flags
// has none for anybody, and the file is replaced as anywhere; an error of
// the device gives 5 with every byte kept, or has the flags kept by
// rewriting the file in place.
TEST_F(WholeFile, TheSystemsAnswerToTheLockAndTheFlagsDecidesTheWay) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  enum class Way { kRenamed, kInPlace, kUntouched };
  struct Case {
    const char* injection;
    int flags_read;  // which read of flags fails, for an ioctl; else 0
    int status;
    Way way;
  };
  const Case cases[] = {
      {"flock:error=EIO", 0, 5, Way::kUntouched},
      {"flock:error=ENOLCK", 0, 0, Way::kRenamed},
      {"flock:error=EOPNOTSUPP", 0, 0, Way::kRenamed},
      {"flock:error=EINVAL", 0, 0, Way::kRenamed},
      {"flock:error=EINTR:when=1", 0, 0, Way::kRenamed},
      {"flock:error=EAGAIN:when=1", 0, 0, Way::kRenamed},
      // the original's flags
      {"ioctl:error=ENOTTY", 1, 0, Way::kRenamed},
      {"ioctl:error=EOPNOTSUPP", 1, 0, Way::kRenamed},
      {"ioctl:error=EINVAL", 1, 0, Way::kRenamed},
      {"ioctl:error=ENOSYS", 1, 0, Way::kRenamed},
      {"ioctl:error=EIO", 1, 0, Way::kInPlace},
      // the new file's flags, when the original has none to give
      {"ioctl:error=EIO", 2, 0, Way::kRenamed},
      // whether the file takes writes, on a kernel that cannot say
      {"faccessat2:error=ENOSYS", 0, 0, Way::kRenamed},
      {"faccessat2:error=EINVAL", 0, 0, Way::kRenamed},
      {"faccessat2:error=EACCES", 0, 5, Way::kUntouched},
      // a file system without an atomic exchange
      {"renameat2:error=ENOSYS", 0, 0, Way::kRenamed},
      {"renameat2:error=EINVAL", 0, 0, Way::kRenamed},
      {"renameat2:error=EIO", 0, 5, Way::kUntouched},
  };
  const std::vector<int> flags_reads =
      ioctl_numbers(kTwoGroups, "FS_IOC_GETFLAGS");
  ASSERT_GE(flags_reads.size(), 2u) << "the flags read fewer than twice";
  for (const Case& c : cases) {
    std::string injection = c.injection;
    if (c.flags_read > 0) {
      injection += ":when=" + std::to_string(flags_reads[c.flags_read - 1]);
    }
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", kTwoGroups);
    const ino_t before = lstat_of(path).st_ino;
    const std::string call(c.injection, std::strchr(c.injection, ':'));
    const RunResult run = run_traced_velmora(
        {"-e", "trace=" + call, "-e", "inject=" + injection}, {path, "a"});
    EXPECT_EQ(run.status, c.status) << injection << ": " << run.out;
    EXPECT_EQ(read_file(path), c.way == Way::kUntouched
                                   ? std::string(kTwoGroups)
                                   : kTwoGroupsWithA)
        << injection;
    if (c.way != Way::kUntouched) {
      EXPECT_EQ(lstat_of(path).st_ino != before, c.way == Way::kRenamed)
          << injection;
    }
    EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"}) << injection;
  }
}

}  // namespace
}  // namespace velmora
