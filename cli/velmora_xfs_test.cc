// SPDX-License-Identifier: MIT
// What a run keeps of a file on XFS beside its bytes: its project ID and
// the flags of XFS's own. On a file system of its own, loop-mounted: these
// cases need root and loop devices, and fail without them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "testing/file_status.h"
#include "testing/printed_lines.h"
#include "testing/run_program.h"
#include "testing/temp_folder.h"
#include "testing/xml_shapes.h"

namespace velmora {
namespace {

// A small XFS, loop-mounted for as long as it lives.
class MountedXfs {
 public:
  MountedXfs() {
    const std::string image = images_.file("xfs.img");
    const RunResult made = run_program(
        {"/bin/sh", "-c",
         "truncate -s 320M '" + image + "' && mkfs.xfs -q '" + image + "'"});
    mounted_ = made.status == 0 &&
               run_program({"/bin/mount", "-o", "loop", image, root_.file("")})
                       .status == 0;
    error_ = made.out + made.err;
  }
  MountedXfs(const MountedXfs&) = delete;
  MountedXfs& operator=(const MountedXfs&) = delete;
  ~MountedXfs() {
    if (mounted_) run_program({"/bin/umount", root_.file("")});
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  std::string file(const std::string& name) const { return root_.file(name); }

 private:
  TempFolder images_;
  TempFolder root_;
  bool mounted_ = false;
  std::string error_;
};

fsxattr extended_of(const std::string& path) {
  fsxattr attributes{};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(ioctl(fd, FS_IOC_FSGETXATTR, &attributes), 0) << path;
  close(fd);
  return attributes;
}

void set_extended(const std::string& path, unsigned project, unsigned add_flags,
                  unsigned extent_hint = 0) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  fsxattr attributes{};
  ASSERT_EQ(ioctl(fd, FS_IOC_FSGETXATTR, &attributes), 0);
  attributes.fsx_projid = project;
  attributes.fsx_xflags |= add_flags;
  if (extent_hint != 0) {
    attributes.fsx_xflags |= FS_XFLAG_EXTSIZE | FS_XFLAG_COWEXTSIZE;
    attributes.fsx_extsize = extent_hint;
    attributes.fsx_cowextsize = extent_hint;
  }
  ASSERT_EQ(ioctl(fd, FS_IOC_FSSETXATTR, &attributes), 0) << path;
  close(fd);
}

// A file of kTwoGroups at `path` of project 77, with the file-stream flag
// and extent size hints of 1 MiB, which take only while it is empty.
void make_kept_file(const std::string& path) {
  write_file(path, "");
  set_extended(path, 77, FS_XFLAG_FILESTREAM, 1u << 20);
  write_file(path, kTwoGroups);
}

class OnXfs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_emulator()) {
      GTEST_SKIP() << "qemu-user does not pass the XFS attribute ioctls on";
    }
    if (!running_as_root()) FAIL() << "needs root, to mount an XFS";
    ASSERT_TRUE(xfs_.mounted()) << "no loop-mounted XFS: " << xfs_.error();
  }
  MountedXfs xfs_;
};

// A file of project 77 with the file-stream flag and extent size hints: in
// a folder that passes on no project, by an exchange; in a folder that
// passes on project 5 (PROJINHERIT), where the rename is refused for
// another project (EXDEV), in place; and inside a user namespace, which may
// not give a new file another project, in place.
TEST_F(OnXfs, TheProjectAndTheExtendedFlagsAreKept) {
  struct Case {
    const char* label;
    bool inheriting_folder;
    bool user_namespace;
    bool in_place;
  };
  const Case cases[] = {
      {"by exchange", false, false, false},
      {"a folder passing on another project", true, false, true},
      {"inside a user namespace", false, true, true},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string folder = xfs_.file("f" + std::to_string(number++));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (c.inheriting_folder) set_extended(folder, 5, FS_XFLAG_PROJINHERIT);
    const std::string path = folder + "/cloud.xml";
    make_kept_file(path);
    const ino_t before = inode_of(path);
    std::vector<std::string> argv;
    if (c.user_namespace)
      argv = {"/usr/bin/unshare", "--user", "--map-root-user"};
    argv.insert(argv.end(), {VELMORA_BINARY, path, "a"});
    const RunResult run = run_program(argv);
    EXPECT_EQ(run.status, 0) << c.label << ": " << run.out << run.err;
    EXPECT_EQ(read_file(path), kTwoGroupsWithA) << c.label;
    const fsxattr after = extended_of(path);
    EXPECT_EQ(after.fsx_projid, 77u) << c.label;
    EXPECT_NE(after.fsx_xflags & FS_XFLAG_FILESTREAM, 0u) << c.label;
    EXPECT_EQ(after.fsx_extsize, 1u << 20) << c.label;
    EXPECT_EQ(after.fsx_cowextsize, 1u << 20) << c.label;
    EXPECT_EQ(inode_of(path) == before, c.in_place) << c.label;
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"cloud.xml"})
        << c.label;
  }
}

// Every ioctl of such a run failed in turn, once and from then on: 0 with
// the new bytes, or 5 with the old, the project and the hint kept either
// way and no stray file.
TEST_F(OnXfs, NoFailingIoctlLosesTheProject) {
  if (built_with_sanitizers()) GTEST_SKIP() << "for the plain build";
  if (!strace_works()) FAIL() << "strace is needed for this sweep";
  int number = 0;
  const auto fresh = [&] {
    const std::string folder = xfs_.file("s" + std::to_string(number++));
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string path = folder + "/cloud.xml";
    make_kept_file(path);
    return path;
  };
  int ioctls = 0;
  {
    int status = 0;
    const std::vector<std::string> calls =
        calls_of_run("ioctl", {fresh(), "a"}, &status);
    ASSERT_EQ(status, 0);
    ioctls = static_cast<int>(calls.size());
    ASSERT_TRUE(
        std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
          return call.find("FS_IOC_FSSETXATTR") != std::string::npos;
        }));
  }
  std::vector<std::string> broken;
  for (int n = 1; n <= ioctls; ++n) {
    // (ENOTTY and EINVAL say that the file system has no such flags.)
    for (const char* error : {"EIO", "EPERM"}) {
      for (const char* from_then_on : {"", "+"}) {
        const std::string path = fresh();
        const std::string injection = std::string("inject=ioctl:error=") +
                                      error + ":when=" + std::to_string(n) +
                                      from_then_on;
        const RunResult run = run_traced_velmora(
            {"-e", "trace=ioctl", "-e", injection}, {path, "a"});
        std::string fault;
        if (run.status == 0) {
          if (read_file(path) != kTwoGroupsWithA) fault = "0 without the print";
        } else if (run.status == 5) {
          if (read_file(path) != kTwoGroups) fault = "5 changed the file";
        } else {
          fault = "status " + std::to_string(run.status);
        }
        const fsxattr after = extended_of(path);
        if (after.fsx_projid != 77u) fault = "the project lost";
        if (after.fsx_extsize != 1u << 20) fault = "the hint lost";
        const std::string folder = path.substr(0, path.rfind('/'));
        if (folder_names(folder) != std::vector<std::string>{"cloud.xml"}) {
          fault = "a stray file";
        }
        if (!fault.empty()) broken.push_back(fault.insert(0, injection + ": "));
      }
    }
  }
  EXPECT_EQ(broken, std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora
