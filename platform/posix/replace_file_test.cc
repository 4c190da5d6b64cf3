// SPDX-License-Identifier: MIT
#include "platform/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/file_status.h"
#include "testing/run_program.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

const std::string kOld = std::string(300, 'o') + "\n";
const std::string kShorter = "new\n";
const std::string kLonger = std::string(1000, 'n') + "\n";

// The outcome of one replacement made in a child process, so that it can run
// as another user or under a file size limit.
ReplaceResult replace_in_child(const std::string& path,
                               const std::string& bytes,
                               const RunOptions& options = {}) {
  const int status = run_in_child(
      [&] {
        const ReplaceResult result =
            replace_file_contents(path.c_str(), bytes.data(), bytes.size());
        return static_cast<int>(result.failure) * 8 +
               static_cast<int>(result.in_place_reason);
      },
      options);
  EXPECT_GE(status, 0);
  EXPECT_LT(status, 126) << "the child did not run";
  return {static_cast<ReplaceFailure>(status / 8),
          static_cast<InPlaceReason>(status % 8)};
}

// Sets or clears the append-only flag of the folder at `path`.
bool set_append_only(const std::string& path, bool on) {
  return run_program({"/usr/bin/chattr", on ? "+a" : "-a", path}).status == 0;
}

RunOptions unprivileged(unsigned long file_size_limit = 0) {
  RunOptions options;
  options.unprivileged = true;
  options.file_size_limit = file_size_limit;
  return options;
}

class ReplaceFile : public ::testing::Test {
 protected:
  // `name` inside a folder of its own, holding the old bytes.
  std::string make_file(const std::string& folder, const std::string& name) {
    const std::string where = temp_.file(folder);
    EXPECT_EQ(mkdir(where.c_str(), 0777), 0);
    EXPECT_EQ(chmod(where.c_str(), 0777), 0);  // whatever the umask
    return temp_.write(folder + "/" + name, kOld);
  }

  TempFolder temp_;
};

TEST_F(ReplaceFile, ARenameMakesANewFileWithTheOldModeAndNoStrayFile) {
  const std::string path = make_file("f", "cloud.xml");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // Held open, so that its inode number cannot be reused meanwhile.
  const int old_file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_file, 0);
  const ino_t before = inode_of(path);
  for (const std::string& bytes : {kShorter, kLonger, std::string()}) {
    const ReplaceResult result = replace_in_child(path, bytes);
    EXPECT_TRUE(result.ok()) << static_cast<int>(result.failure);
    EXPECT_EQ(result.in_place_reason, InPlaceReason::kNone);
    EXPECT_EQ(read_file(path), bytes);
  }
  EXPECT_NE(inode_of(path), before);
  close(old_file);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(folder_names(temp_.file("f")),
            std::vector<std::string>{"cloud.xml"});
}

struct InPlaceCase {
  const char* name;
  InPlaceReason reason;
  bool needs_root;
  RunOptions options;
};

// Named in the test list by its name, not its bytes.
void PrintTo(const InPlaceCase& c, std::ostream* out) { *out << c.name; }

const InPlaceCase kInPlaceCases[] = {
    {"ASecondHardLink", InPlaceReason::kHardLinks, false, {}},
    {"AFolderTheUserCannotWrite", InPlaceReason::kDirectoryNotWritable, false,
     unprivileged()},
    {"AnOwnerTheUserCannotGive", InPlaceReason::kOwnerNotKept, true,
     unprivileged()},
    {"AFolderThatOnlyTakesNewNames",
     InPlaceReason::kDirectoryAppendOnly,
     true,
     {}},
    {"AnAttributeTheUserCannotGive", InPlaceReason::kAttributesNotKept, true,
     unprivileged()},
};

class RewrittenInPlace : public ReplaceFile,
                         public ::testing::WithParamInterface<InPlaceCase> {};

// Where a rename would change what other users of the file see, the file is
// rewritten through its own inode, and a shorter print leaves no old tail.
TEST_P(RewrittenInPlace, KeepsTheInode) {
  const InPlaceCase& c = GetParam();
  // Only root can give a file to another user, or set these flags.
  if (c.needs_root && !root_of_the_machine()) GTEST_SKIP() << "needs root";
  int index = 0;
  for (const std::string& bytes : {kShorter, kLonger}) {
    const std::string folder = "case" + std::to_string(index++);
    const std::string path = make_file(folder, "cloud.xml");
    const std::string folder_path = temp_.file(folder);
    std::vector<std::string> names{"cloud.xml"};
    switch (c.reason) {
      case InPlaceReason::kHardLinks:
        ASSERT_EQ(link(path.c_str(), (folder_path + "/other").c_str()), 0);
        names.emplace_back("other");
        break;
      case InPlaceReason::kDirectoryNotWritable:
        if (running_as_root()) {
          ASSERT_EQ(chown(path.c_str(), unprivileged_uid(), unprivileged_gid()),
                    0);
        }
        ASSERT_EQ(chmod(folder_path.c_str(), 0555), 0);
        break;
      case InPlaceReason::kOwnerNotKept:
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);  // root's, writable by all
        break;
      case InPlaceReason::kDirectoryAppendOnly:
        ASSERT_TRUE(set_append_only(folder_path, true));
        break;
      case InPlaceReason::kAttributesNotKept:
        if (running_as_root()) {
          ASSERT_EQ(chown(path.c_str(), unprivileged_uid(), unprivileged_gid()),
                    0);
        }
        // Only a privileged process may give a file such an attribute.
        ASSERT_EQ(setxattr(path.c_str(), "security.velmora", "1", 1, 0), 0);
        break;
      case InPlaceReason::kNone:
      case InPlaceReason::kRenameRefused:
      case InPlaceReason::kHeldOpen:
        break;
    }
    const ino_t before = inode_of(path);
    const ReplaceResult result = replace_in_child(path, bytes, c.options);
    if (c.reason == InPlaceReason::kDirectoryAppendOnly) {
      set_append_only(folder_path, false);
    }
    chmod(folder_path.c_str(), 0777);
    EXPECT_TRUE(result.ok())
        << "failed at " << static_cast<int>(result.failure);
    EXPECT_EQ(result.in_place_reason, c.reason);
    EXPECT_EQ(inode_of(path), before);
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(folder_names(folder_path), names);
  }
}

INSTANTIATE_TEST_SUITE_P(EachReason, RewrittenInPlace,
                         ::testing::ValuesIn(kInPlaceCases),
                         [](const ::testing::TestParamInfo<InPlaceCase>& info) {
                           return std::string(info.param.name);
                         });

// A write by a user without the privilege clears the set-id bits, on a new
// file and on the old one alike; both ways give the mode back.
TEST_F(ReplaceFile, TheSetIdBitsSurviveAWriteByTheOwner) {
  for (bool linked : {false, true}) {
    const std::string folder = linked ? "linked" : "single";
    const std::string path = make_file(folder, "cloud.xml");
    if (linked) {
      ASSERT_EQ(link(path.c_str(), (temp_.file(folder) + "/other").c_str()), 0);
    }
    if (running_as_root()) {
      ASSERT_EQ(chown(path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), 02754), 0);
    const ReplaceResult result =
        replace_in_child(path, kLonger, unprivileged());
    EXPECT_TRUE(result.ok()) << static_cast<int>(result.failure);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02754u)
        << (linked ? "in place" : "renamed");
    EXPECT_EQ(read_file(path), kLonger);
  }
}

// What the system's own tools tell of a file beside its bytes: its mode,
// owner, access list, extended attributes (as root sees them) and flags,
// each line sorted.
std::string everything_but_the_bytes(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  std::vector<std::string> lines{
      "mode " + std::to_string(info.st_mode & 07777) + " owner " +
      std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid)};
  for (const std::vector<std::string>& tool :
       {std::vector<std::string>{"/usr/bin/getfacl", "-n", "-p", path},
        {"/usr/bin/getfattr", "-d", "-m", "-", "-e", "hex", "--absolute-names",
         path},
        {"/usr/bin/lsattr", path}}) {
    const RunResult run = run_program(tool);
    EXPECT_EQ(run.status, 0) << tool[0] << ": " << run.err;
    std::size_t start = 0;
    for (std::size_t end = run.out.find('\n'); end != std::string::npos;
         start = end + 1, end = run.out.find('\n', start)) {
      if (end > start) lines.push_back(run.out.substr(start, end - start));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool tool(const std::vector<std::string>& argv) {
  const RunResult run = run_program(argv);
  EXPECT_EQ(run.status, 0) << argv[0] << ": " << run.err;
  return run.status == 0;
}

struct KeptCase {
  const char* name;
  bool needs_root;
  bool unprivileged;
  // Gives the file at `path`, or its folder, what is to be kept.
  std::function<void(const std::string& folder, const std::string& path)> give;
};

// Named in the test list by its name, not its bytes.
void PrintTo(const KeptCase& c, std::ostream* out) { *out << c.name; }

const KeptCase kKeptCases[] = {
    {"AnAccessList", false, false,
     [](const std::string&, const std::string& path) {
       ASSERT_EQ(chmod(path.c_str(), 0640), 0);
       if (running_as_root()) {
         ASSERT_EQ(chown(path.c_str(), 0, 1), 0);
       }
       tool({"/usr/bin/setfacl", "-m", "u:65534:rw,u:1:r", path});
     }},
    {"ADefaultListOnTheFolderNoneOnTheFile", false, false,
     [](const std::string& folder, const std::string&) {
       tool({"/usr/bin/setfacl", "-d", "-m", "u:65534:rwx", folder});
     }},
    {"AUserAttribute", false, false,
     [](const std::string&, const std::string& path) {
       tool(
           {"/usr/bin/setfattr", "-n", "user.origin", "-v", "installer", path});
     }},
    {"ATrustedAttribute", true, false,
     [](const std::string&, const std::string& path) {
       tool({"/usr/bin/setfattr", "-n", "trusted.origin", "-v", "x", path});
     }},
    // cap_net_bind_service, permitted: a write clears it
    {"AFileCapability", true, false,
     [](const std::string&, const std::string& path) {
       tool({"/usr/bin/setfattr", "-n", "security.capability", "-v",
             "0x0000000200040000000000000000000000000000", path});
     }},
    {"InodeFlags", false, false,
     [](const std::string&, const std::string& path) {
       tool({"/usr/bin/chattr", "+A", "+d", "+S", path});
     }},
    {"TheUsersOwnListAndAttribute", false, true,
     [](const std::string&, const std::string& path) {
       if (running_as_root()) {
         ASSERT_EQ(chown(path.c_str(), unprivileged_uid(), unprivileged_gid()),
                   0);
       }
       tool({"/usr/bin/setfacl", "-m", "u:1:rw", path});
       tool({"/usr/bin/setfattr", "-n", "user.origin", "-v", "me", path});
     }},
};

class KeptEitherWay : public ReplaceFile,
                      public ::testing::WithParamInterface<KeptCase> {};

// A save keeps everything that makes the file what it is, whether a new
// file takes its place or it is rewritten through its own inode.
TEST_P(KeptEitherWay, EverythingButTheBytesSurvives) {
  const KeptCase& c = GetParam();
  if (c.needs_root && !root_of_the_machine()) GTEST_SKIP() << "needs root";
  int index = 0;
  for (bool linked : {false, true}) {
    const std::string label = linked ? "in place" : "by rename";
    const std::string folder = "kept" + std::to_string(index++);
    const std::string path = make_file(folder, "cloud.xml");
    if (linked) {
      ASSERT_EQ(link(path.c_str(), (temp_.file(folder) + "/other").c_str()), 0);
    }
    c.give(temp_.file(folder), path);
    const std::string before = everything_but_the_bytes(path);
    const ReplaceResult result = replace_in_child(
        path, kLonger, c.unprivileged ? unprivileged() : RunOptions{});
    EXPECT_TRUE(result.ok())
        << label << ": failed at " << static_cast<int>(result.failure);
    EXPECT_EQ(result.in_place_reason,
              linked ? InPlaceReason::kHardLinks : InPlaceReason::kNone)
        << label;
    EXPECT_EQ(read_file(path), kLonger) << label;
    EXPECT_EQ(everything_but_the_bytes(path), before) << label;
    run_program({"/usr/bin/chattr", "-S", "-A", "-d", path});
  }
}

INSTANTIATE_TEST_SUITE_P(EachKind, KeptEitherWay,
                         ::testing::ValuesIn(kKeptCases),
                         [](const ::testing::TestParamInfo<KeptCase>& info) {
                           return std::string(info.param.name);
                         });

// A file capability that the user could not set again after the write that
// clears it: nothing is written.
TEST_F(ReplaceFile, ACapabilityTheUserCannotKeepGives5Untouched) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give the capability";
  const std::string path = make_file("f", "cloud.xml");
  ASSERT_EQ(chown(path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  tool({"/usr/bin/setfattr", "-n", "security.capability", "-v",
        "0x0000000200040000000000000000000000000000", path});
  const std::string before = everything_but_the_bytes(path);
  const ReplaceResult result = replace_in_child(path, kLonger, unprivileged());
  EXPECT_EQ(result.failure, ReplaceFailure::kAttributes);
  EXPECT_EQ(result.in_place_reason, InPlaceReason::kAttributesNotKept);
  EXPECT_EQ(read_file(path), kOld);
  EXPECT_EQ(everything_but_the_bytes(path), before);
  EXPECT_EQ(folder_names(temp_.file("f")),
            std::vector<std::string>{"cloud.xml"});
}

enum class Setup { kAbsent, kReadOnly, kFolder, kDevice, kPlain, kHardLink };

struct FailureCase {
  const char* label;
  Setup setup;
  RunOptions options;
  ReplaceFailure failure;
};

// A failed replacement keeps every old byte and leaves no file of its own.
TEST_F(ReplaceFile, AFailureKeepsTheOldBytesAndTellsTheStepThatFailed) {
  RunOptions full_disk;
  full_disk.file_size_limit = 500;  // between the old size and the new
  const FailureCase cases[] = {
      {"no file", Setup::kAbsent, {}, ReplaceFailure::kNotWritable},
      {"a read-only file", Setup::kReadOnly, unprivileged(),
       ReplaceFailure::kNotWritable},
      {"a folder", Setup::kFolder, {}, ReplaceFailure::kNotRegularFile},
      {"a device", Setup::kDevice, {}, ReplaceFailure::kNotRegularFile},
      {"a full disk, by rename", Setup::kPlain, full_disk,
       ReplaceFailure::kWrite},
      // a file of one block takes no copy: the blanks that grow it fail
      {"a full disk, in place", Setup::kHardLink, full_disk,
       ReplaceFailure::kWrite},
  };
  int index = 0;
  for (const FailureCase& c : cases) {
    const std::string folder = "case" + std::to_string(index++);
    std::string path = temp_.file(folder) + "/cloud.xml";
    std::vector<std::string> names{"cloud.xml"};
    switch (c.setup) {
      case Setup::kAbsent:
        ASSERT_EQ(mkdir(temp_.file(folder).c_str(), 0777), 0);
        names.clear();
        break;
      case Setup::kReadOnly:
        path = make_file(folder, "cloud.xml");
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        break;
      case Setup::kFolder:
        path = make_file(folder, "cloud.xml");
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
        break;
      case Setup::kDevice:
        path = "/dev/null";
        break;
      case Setup::kPlain:
        path = make_file(folder, "cloud.xml");
        break;
      case Setup::kHardLink:
        path = make_file(folder, "cloud.xml");
        ASSERT_EQ(link(path.c_str(), (temp_.file(folder) + "/other").c_str()),
                  0);
        names.emplace_back("other");
        break;
    }
    const ReplaceResult result = replace_in_child(path, kLonger, c.options);
    EXPECT_EQ(result.failure, c.failure) << c.label;
    if (c.setup == Setup::kDevice) continue;
    if (c.setup != Setup::kAbsent && c.setup != Setup::kFolder) {
      EXPECT_EQ(read_file(path), kOld) << c.label;
    }
    EXPECT_EQ(folder_names(temp_.file(folder)), names) << c.label;
  }
}

}  // namespace
}  // namespace velmora
