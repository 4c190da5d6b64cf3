// SPDX-License-Identifier: MIT
// Every file operation of a run made to fail in turn: the N-th call of each
// kind, once and from then on, with EIO, ENOSPC or EACCES, on each way a
// save can go. The failures are injected from outside by strace, into the
// very binary that users run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

// The file before and after a run that chooses "a".
struct Contents {
  const char* label;
  const char* original;
  const char* printed;
};

const char kPrinted[] =
    "<NQ_CLOUD>\n"
    "    <SERVER_GROUP Name=\"a\" Default=\"1\">\n"
    "        <SERVER Name=\"s\" URL=\"u\" />\n"
    "    </SERVER_GROUP>\n"
    "    <SERVER_GROUP Name=\"b\" Default=\"0\" />\n"
    "</NQ_CLOUD>\n";

const Contents kContents[] = {
    // compact: the print is longer than the file
    {"Longer",
     "<NQ_CLOUD><SERVER_GROUP Name=\"a\"><SERVER Name=\"s\" URL=\"u\"/>"
     "</SERVER_GROUP><SERVER_GROUP Name=\"b\" Default=\"1\"/></NQ_CLOUD>",
     kPrinted},
    // the same size: the file is read to see whether it changes at all
    {"SameSize",
     "<NQ_CLOUD>\n"
     "    <SERVER_GROUP Name=\"a\" Default=\"0\">\n"
     "        <SERVER Name=\"s\" URL=\"u\" />\n"
     "    </SERVER_GROUP>\n"
     "    <SERVER_GROUP Name=\"b\" Default=\"1\" />\n"
     "</NQ_CLOUD>\n",
     kPrinted},
    // loose: the print is shorter, and a rewrite in place pads and cuts
    {"Shorter",
     "<NQ_CLOUD>\n\n  <SERVER_GROUP   Name=\"a\"   Default=\"0\">\n"
     "      <SERVER   Name=\"s\"   URL=\"u\"  />\n  </SERVER_GROUP>\n\n"
     "  <SERVER_GROUP   Name=\"b\"   Default=\"1\"  />\n\n</NQ_CLOUD>\n",
     kPrinted},
};

// The system calls through which a run touches files, each by every name
// it has on some architecture (rename is renameat on some).
const char* const kCalls[] = {
    "openat",     "read",       "pread64",   "pwrite64",   "pwritev",
    "write",      "fsync",      "ftruncate", "fchmod",     "fchown",
    "renameat2",  "rename",     "renameat",  "close",      "flock",
    "newfstatat", "fstat",      "statx",     "lseek",      "mmap",
    "readlink",   "readlinkat", "unlinkat",  "faccessat2", "ioctl",
    "flistxattr", "fgetxattr",  "fsetxattr", "fstatfs",    "getdents64",
    "pwritev2",
};

enum class Way {
  kRename,
  kRenameWithAttributes,
  kHardLink,
  kLockedFolder,
  kSetIdInPlace,
};

const char* name_of(Way way) {
  switch (way) {
    case Way::kRename:
      return "ByRename";
    case Way::kRenameWithAttributes:
      return "ByRenameWithAttributes";
    case Way::kHardLink:
      return "InPlaceForAHardLink";
    case Way::kLockedFolder:
      return "InPlaceForALockedFolder";
    case Way::kSetIdInPlace:
      return "InPlaceWithSetIdBits";
  }
  return "?";
}

// A case prints by name, not as bytes and an address that change from
// build to build.
void PrintTo(Way way, std::ostream* out) { *out << name_of(way); }
void PrintTo(const Contents* contents, std::ostream* out) {
  *out << contents->label;
}

// The attribute that a file of `kRenameWithAttributes` carries, or "".
std::string origin_of(const std::string& path) {
  char value[64];
  const ssize_t got =
      getxattr(path.c_str(), "user.origin", value, sizeof value);
  return got < 0 ? "" : std::string(value, static_cast<std::size_t>(got));
}

struct Fixture {
  std::string path;
  std::vector<std::string> names;  // what the folder holds afterwards
  bool unprivileged = false;
  bool attributes = false;
  mode_t mode = 0640;
};

// A fresh file for one run, inside `temp`.
Fixture make_fixture(const TempFolder& temp, Way way,
                     const Contents& contents) {
  Fixture setup;
  const std::string folder = temp.file("f");
  EXPECT_EQ(mkdir(folder.c_str(), 0777), 0);
  EXPECT_EQ(chmod(folder.c_str(), 0777), 0);
  setup.path = folder + "/cloud.xml";
  write_file(setup.path, contents.original);
  EXPECT_EQ(chmod(setup.path.c_str(), 0640), 0);
  setup.names = {"cloud.xml"};
  switch (way) {
    case Way::kRename:
      break;
    case Way::kRenameWithAttributes:
      EXPECT_EQ(setxattr(setup.path.c_str(), "user.origin", "kept", 4, 0), 0);
      EXPECT_EQ(
          run_program({"/usr/bin/setfacl", "-m", "u:1:r", setup.path}).status,
          0);
      setup.attributes = true;
      break;
    case Way::kHardLink:
      EXPECT_EQ(link(setup.path.c_str(), (folder + "/other").c_str()), 0);
      setup.names.emplace_back("other");
      break;
    case Way::kLockedFolder:
      if (running_as_root()) {
        EXPECT_EQ(
            chown(setup.path.c_str(), unprivileged_uid(), unprivileged_gid()),
            0);
      }
      EXPECT_EQ(chmod(folder.c_str(), 0555), 0);
      setup.unprivileged = true;
      break;
    case Way::kSetIdInPlace:
      // The owner's write clears the bits, which it then gives back.
      if (running_as_root()) {
        EXPECT_EQ(
            chown(setup.path.c_str(), unprivileged_uid(), unprivileged_gid()),
            0);
      }
      EXPECT_EQ(link(setup.path.c_str(), (folder + "/other").c_str()), 0);
      setup.names.emplace_back("other");
      setup.mode = 06750;
      EXPECT_EQ(chmod(setup.path.c_str(), setup.mode), 0);
      setup.unprivileged = true;
      break;
  }
  return setup;
}

std::string unprivileged_name() { return running_as_root() ? "nobody" : ""; }

// Runs `binary` on the setup under strace with `filters`; the trace goes to
// `trace` when it is not empty.
RunResult run_traced(const std::string& binary, const Fixture& setup,
                     const std::vector<std::string>& filters,
                     const std::string& trace = "/dev/null") {
  std::vector<std::string> argv = strace_command(trace);
  if (setup.unprivileged && running_as_root()) {
    argv.insert(argv.end(), {"-u", unprivileged_name()});
  }
  argv.insert(argv.end(), filters.begin(), filters.end());
  argv.insert(argv.end(), {binary, setup.path, "a"});
  return run_program(argv);
}

// For each call, how many a run makes in all and how many of them come
// before the run first opens the file (the dynamic loader's).
struct CallCounts {
  std::map<std::string, int> total;
  std::map<std::string, int> before_file;
};

CallCounts count_calls(const std::string& trace_text, const std::string& path) {
  CallCounts counts;
  bool file_seen = false;
  std::istringstream lines(trace_text);
  std::string line;
  while (std::getline(lines, line)) {
    // "PID call(args) = result", or "call(args) = result"
    std::size_t start = line.find_first_not_of("0123456789 ");
    if (start == std::string::npos) continue;
    const std::size_t paren = line.find('(', start);
    if (paren == std::string::npos) continue;
    const std::string call = line.substr(start, paren - start);
    if (!file_seen && call == "openat" &&
        line.find(path) != std::string::npos) {
      file_seen = true;
    }
    ++counts.total[call];
    if (!file_seen) ++counts.before_file[call];
  }
  return counts;
}

// What to inject into a call: errors, and for reads an early end of file.
std::vector<std::string> errors_for(const std::string& call) {
  if (call == "read" || call == "pread64") return {"error=EIO", "retval=0"};
  if (call == "openat" || call == "renameat2" || call == "rename" ||
      call == "renameat" || call == "fchmod" || call == "fchown" ||
      call == "flock" || call == "faccessat2") {
    return {"error=EIO", "error=EACCES"};
  }
  if (call == "fsetxattr" || call == "ioctl") {
    return {"error=EIO", "error=EPERM", "error=ENOSPC"};
  }
  if (call == "write" || call == "pwrite64" || call == "pwritev" ||
      call == "pwritev2" || call == "fsync" || call == "ftruncate" ||
      call == "mmap") {
    return {"error=EIO", "error=ENOSPC"};
  }
  return {"error=EIO"};
}

class FaultSweep
    : public ::testing::TestWithParam<std::tuple<Way, const Contents*>> {};

TEST_P(FaultSweep, NoFailingCallBreaksAPromise) {
  // The sanitizers' own allocator and maps reads would meet the faults.
  if (built_with_sanitizers()) GTEST_SKIP() << "for the plain build";
  if (!strace_works()) FAIL() << "strace is needed for this sweep";
  const Way way = std::get<0>(GetParam());
  const Contents& contents = *std::get<1>(GetParam());
  // A copy that every user may run, wherever the build folder is.
  TempFolder bin;
  const std::string binary = bin.file("velmora");
  write_file(binary, read_file(VELMORA_BINARY));
  ASSERT_EQ(chmod(binary.c_str(), 0755), 0);

  // One clean run, traced, tells which calls a run makes.
  CallCounts counts;
  {
    TempFolder temp;
    const Fixture setup = make_fixture(temp, way, contents);
    // A name that this architecture lacks is passed over ("?").
    std::string filter = "trace=";
    for (const char* call : kCalls) filter += "?" + std::string(call) + ",";
    filter.pop_back();
    const std::string trace = bin.file("trace.txt");
    const RunResult run = run_traced(binary, setup, {"-e", filter}, trace);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(read_file(setup.path), contents.printed);
    counts = count_calls(read_file(trace), setup.path);
    chmod(temp.file("f").c_str(), 0777);
  }

  int runs = 0;
  std::vector<std::string> broken;
  for (const auto& [call, total] : counts.total) {
    for (int n = counts.before_file[call] + 1; n <= total; ++n) {
      for (const std::string& error : errors_for(call)) {
        for (const char* from_then_on : {"", "+"}) {
          std::string injection = "inject=" + call;
          injection += ":" + error;
          injection += ":when=" + std::to_string(n);
          injection += from_then_on;
          TempFolder temp;
          const Fixture setup = make_fixture(temp, way, contents);
          const RunResult run = run_traced(
              binary, setup, {"-e", "trace=" + call, "-e", injection});
          ++runs;
          const std::string bytes = read_file(setup.path);
          struct stat info {};
          stat(setup.path.c_str(), &info);
          std::string fault;
          if (run.status == 0) {
            if (run.out != "") fault = "printed on success";
            if (bytes != contents.printed) {
              fault = "status 0 without the new print";
            }
          } else if (run.status == 2 || run.status == 5) {
            const std::string step = run.out.rfind("check_group_name", 0) == 0
                                         ? "check_group_name"
                                         : "zeph_set_xml_default_group_name";
            if (run.out !=
                step + " return code=" + std::to_string(run.status) + "\n") {
              fault = "a wrong line: " + run.out;
            }
            // Where putting the old bytes back fails as well, a rewrite in
            // place leaves its journal, and the next run finishes it.
            const bool in_place = way == Way::kHardLink ||
                                  way == Way::kLockedFolder ||
                                  way == Way::kSetIdInPlace;
            if (bytes != contents.original && in_place &&
                *from_then_on != '\0' &&
                bytes.find("<!-- velmora journal") != std::string::npos) {
              const RunResult next =
                  run_traced(binary, setup, {"-e", "trace=none"});
              if (next.status != 0 ||
                  read_file(setup.path) != contents.printed) {
                fault = "the next run did not finish the journal left";
              }
            } else if (bytes != contents.original) {
              fault = "a failure changed the file";
            }
          } else {
            fault = "status " + std::to_string(run.status);
          }
          // A change of mode that never succeeds cannot give back the
          // set-id bits that the owner's write cleared: 5, the bytes kept.
          const bool bits_never_back =
              way == Way::kSetIdInPlace && call == "fchmod" &&
              *from_then_on != '\0' && run.status == 5 &&
              (info.st_mode & 0777) == 0750;
          if ((info.st_mode & 07777) != setup.mode && !bits_never_back) {
            fault = "the mode changed";
          }
          if (setup.attributes && origin_of(setup.path) != "kept") {
            fault = "an attribute was lost";
          }
          // A file of the run's that stays beside the file after a success,
          // when no name can be removed (the old file, or the copy of a
          // rewrite in place): the next run removes it.
          if (run.status == 0 && call == "unlinkat" && *from_then_on != '\0') {
            const RunResult next =
                run_traced(binary, setup, {"-e", "trace=none"});
            if (next.status != 0 || read_file(setup.path) != contents.printed) {
              fault = "the next run failed after a success";
            }
          }
          chmod(temp.file("f").c_str(), 0777);
          std::vector<std::string> names = folder_names(temp.file("f"));
          if (names != setup.names) fault = "a stray file";
          if (!run.err.empty() && run.err.find("strace") == std::string::npos) {
            fault = "standard error: " + run.err;
          }
          if (!fault.empty()) broken.push_back(injection.append(": ") + fault);
        }
      }
    }
  }
  RecordProperty("runs", runs);
  EXPECT_GT(runs, 40);
  EXPECT_EQ(broken, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    EachWayASaveGoes, FaultSweep,
    ::testing::Combine(
        ::testing::Values(Way::kRename, Way::kRenameWithAttributes,
                          Way::kHardLink, Way::kLockedFolder,
                          Way::kSetIdInPlace),
        ::testing::Values(&kContents[0], &kContents[1], &kContents[2])),
    [](const ::testing::TestParamInfo<std::tuple<Way, const Contents*>>& info) {
      return std::string(name_of(std::get<0>(info.param))) +
             std::get<1>(info.param)->label;
    });

}  // namespace
}  // namespace velmora
