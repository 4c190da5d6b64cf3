// SPDX-License-Identifier: MIT
// The companion as its users meet it: the built velmora-explain on real
// files, its prediction held against a real run of velmora on the same
// file, as root and as an unprivileged user.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

const char kConfig[] =
    "<NQ_CLOUD>\n"
    "  <SERVER_GROUP Name=\"a\" Default=\"1\"/>\n"
    "  <SERVER_GROUP Name=\"b\"/>\n"
    "</NQ_CLOUD>\n";

// What velmora saves of kConfig choosing "b".
const char kConfigWithB[] =
    "<NQ_CLOUD>\n"
    "    <SERVER_GROUP Name=\"a\" Default=\"0\" />\n"
    "    <SERVER_GROUP Name=\"b\" Default=\"1\" />\n"
    "</NQ_CLOUD>\n";

std::string with_group(const std::string& inner) {
  return "<NQ_CLOUD>\n  <SERVER_GROUP Name=\"a\"" + inner +
         "/>\n  <SERVER_GROUP Name=\"b\"/>\n</NQ_CLOUD>\n";
}

std::string nested(int depth) {
  std::string text = "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/>";
  for (int i = 0; i < depth; ++i) text += "<x>";
  for (int i = 0; i < depth; ++i) text += "</x>";
  return text + "</NQ_CLOUD>\n";
}

std::string wide(int attributes) {
  std::string text = "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/><w";
  for (int i = 0; i < attributes; ++i) {
    text += " a" + std::to_string(i) + "=\"\"";
  }
  return text + "/></NQ_CLOUD>\n";
}

std::string many_groups() {
  std::string text = "<NQ_CLOUD>\n";
  for (int i = 0; i < 300; ++i) {
    text += "<SERVER_GROUP Name=\"group" + std::to_string(1000 + i) + "\"/>\n";
  }
  return text + "</NQ_CLOUD>\n";
}

// What the companion says for one kind of user.
struct Expected {
  int status;
  /// A reason's code, or the save's way and why, that must be in --json.
  const char* says;
};

// The file's folder, the file, and what is done to them before both runs.
struct Setup {
  std::string folder;
  std::string path;
};
using Prepare = std::function<void(const Setup&)>;

struct ExplainCase {
  const char* name;
  std::string bytes;
  /// The file's place (given as "") and GROUP; without GROUP, the
  /// companion alone is run.
  std::vector<std::string> args;
  Expected root;
  Expected nobody;
  Prepare prepare;
  /// Set immutable before the runs (root only), and cleared after.
  bool immutable = false;
  /// Another file bind-mounted on it (root only), unmounted after.
  bool bind_mounted = false;
};

void PrintTo(const ExplainCase& c, std::ostream* out) { *out << c.name; }

void give_to_nobody(const std::string& path) {
  if (running_as_root()) {
    ASSERT_EQ(chown(path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
  }
}

void give_to_root(const std::string& path) {
  if (running_as_root()) {
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  }
}

void mode(const std::string& path, mode_t bits) {
  ASSERT_EQ(chmod(path.c_str(), bits), 0);
}

const Prepare kNothing = [](const Setup&) {};

// A folder of its own that only root writes, the file in it the
// unprivileged user's: no new file can be made beside it.
const Prepare kClosedFolder = [](const Setup& s) { mode(s.folder, 0755); };

// Another name for the file: a rename would split them.
const Prepare kHardLink = [](const Setup& s) {
  ASSERT_EQ(link(s.path.c_str(), (s.folder + "/other.xml").c_str()), 0);
};

// The file is root's but everyone may write it: a new file made by the
// unprivileged user could not be given root as its owner.
const Prepare kRootsWritable = [](const Setup& s) {
  give_to_root(s.path);
  mode(s.path, 0666);
};

// Set-user-ID, root's, writable by everyone, and linked twice: rewritten
// in place, where the unprivileged user could not give back the bit.
const Prepare kSetIdLinked = [](const Setup& s) {
  give_to_root(s.path);
  mode(s.path, 04666);
  ASSERT_EQ(link(s.path.c_str(), (s.folder + "/other.xml").c_str()), 0);
};

const Prepare kNoWriteBits = [](const Setup& s) { mode(s.path, 0444); };

// A file capability, which only a privileged user may set: a new file of
// the unprivileged user's could not be given it, nor could a rewrite in
// place set it again after its write clears it.
const Prepare kCapability = [](const Setup& s) {
  ASSERT_EQ(run_program({"/usr/sbin/setcap", "cap_net_raw+ep", s.path}).status,
            0);
};

const Prepare kUnreadable = [](const Setup& s) {
  give_to_root(s.path);
  mode(s.path, 0600);
};

const Prepare kIsFolder = [](const Setup& s) {
  ASSERT_EQ(unlink(s.path.c_str()), 0);
  ASSERT_TRUE(make_folder(s.path));
};

const Prepare kFifo = [](const Setup& s) {
  ASSERT_EQ(unlink(s.path.c_str()), 0);
  ASSERT_EQ(mkfifo(s.path.c_str(), 0666), 0);
};

const Prepare kMissing = [](const Setup& s) {
  ASSERT_EQ(unlink(s.path.c_str()), 0);
};

// What an earlier run's replace left beside the file.
const Prepare kLeftBeside = [](const Setup& s) {
  const std::string left = s.folder + "/.velmora-cloud.xml-0-abcdef";
  write_file(left, "<partial");
  give_to_nobody(left);
};

// The copy a rewrite in place keeps: the next run's repair may put it
// back before its check, so what the check reads cannot be told.
const Prepare kCopyLeftBeside = [](const Setup& s) {
  const std::string left = s.folder + "/.velmora-cloud.xml-0-abcdef.copy";
  write_file(left, "copy");
  give_to_nobody(left);
};

std::vector<ExplainCase> cases() {
  const std::string b = "b";
  return {
      {"TheUsageLineForAnEmptyGroup",
       kConfig,
       {"", ""},
       {2, "\"code\":\"usage\""},
       {2, "\"code\":\"usage\""},
       kNothing},
      {"AMissingFile",
       kConfig,
       {"", b},
       {2, "\"code\":\"not-found\""},
       {2, "\"code\":\"not-found\""},
       kMissing},
      {"AFolder",
       kConfig,
       {"", b},
       {2, "\"code\":\"not-regular\""},
       {2, "\"code\":\"not-regular\""},
       kIsFolder},
      {"AFileTheUserMayNotRead",
       kConfig,
       {"", b},
       {0, "\"way\":\"swap\""},
       {2, "\"code\":\"unreadable\""},
       kUnreadable},
      {"AnEmptyFile",
       "",
       {"", b},
       {2, "\"code\":\"not-xml\""},
       {2, "\"code\":\"not-xml\""},
       kNothing},
      {"NotXml",
       "<NQ_CLOUD>\n  <SERVER_GROUP Name=\"a\">\n</NQ_CLOUD>\n",
       {"", b},
       {2, "\"code\":\"not-xml\""},
       {2, "\"code\":\"not-xml\""},
       kNothing},
      {"NestedTooDeep",
       nested(1100),
       {"", "a"},
       {2, "\"line\":1,\"column\":3032,\"code\":\"too-deep\""},
       {2, "\"code\":\"too-deep\""},
       kNothing},
      {"TooManyAttributes",
       wide(1001),
       {"", "a"},
       {2, "\"line\":1,\"column\":35,\"code\":\"too-wide\""},
       {2, "\"code\":\"too-wide\""},
       kNothing},
      {"NoRoot",
       "<OTHER><SERVER_GROUP Name=\"a\"/></OTHER>\n",
       {"", "a"},
       {2, "\"code\":\"no-root\""},
       {2, "\"code\":\"no-root\""},
       kNothing},
      {"NoGroupWithAName",
       "<NQ_CLOUD>\n  <SERVER_GROUP Label=\"a\"/>\n</NQ_CLOUD>\n",
       {"", "a"},
       {2, "\"code\":\"no-group\""},
       {2, "\"code\":\"no-group\""},
       kNothing},
      {"AZeroByteInTheRoot",
       std::string("<NQ_CLOUD>\n  <SERVER_GROUP Name=\"a\"/>\n \0 \n"
                   "</NQ_CLOUD>\n",
                   48),
       {"", "a"},
       {2, "\"line\":3,\"column\":2,\"code\":\"zero-byte\""},
       {2, "\"code\":\"zero-byte\""},
       kNothing},
      {"TextAfterTheRoot",
       std::string(kConfig) + "tail\n",
       {"", b},
       {2, "\"line\":5,\"column\":1,\"code\":\"text-after-root\""},
       {2, "\"code\":\"text-after-root\""},
       kNothing},
      {"AStylesheetInstruction",
       std::string("<?xml-stylesheet href=\"s.xsl\"?>\n") + kConfig,
       {"", b},
       {2, "\"line\":1,\"column\":1,\"code\":\"xml-instruction\""},
       {2, "\"code\":\"xml-instruction\""},
       kNothing},
      {"AReferencePastAscii",
       with_group(" Zone=\"&#xE9;\""),
       {"", b},
       {2, "\"line\":2,\"column\":32,\"code\":\"reference\""},
       {2, "\"code\":\"reference\""},
       kNothing},
      {"AnUndeclaredEntity",
       with_group(" Zone=\"&nbsp;\""),
       {"", b},
       {2, "\"line\":2,\"column\":32,\"code\":\"entity\""},
       {2, "\"code\":\"entity\""},
       kNothing},
      {"ATabInAValue",
       with_group(" Zone=\"x\ty\""),
       {"", b},
       {2, "\"line\":2,\"column\":33,\"code\":\"break-in-value\""},
       {2, "\"code\":\"break-in-value\""},
       kNothing},
      {"TextRunningOnAcrossAComment",
       "<NQ_CLOUD><SERVER_GROUP Name=\"a\">x<!--c-->y</SERVER_GROUP>"
       "</NQ_CLOUD>\n",
       {"", "a"},
       {2, "\"line\":1,\"column\":43,\"code\":\"text-split\""},
       {2, "\"code\":\"text-split\""},
       kNothing},
      {"ASpaceReferenceAtATextsEdge",
       "<NQ_CLOUD><SERVER_GROUP Name=\"a\">&#32;x</SERVER_GROUP>"
       "</NQ_CLOUD>\n",
       {"", "a"},
       {2, "\"line\":1,\"column\":34,\"code\":\"edge-reference\""},
       {2, "\"code\":\"edge-reference\""},
       kNothing},
      {"AnInstructionHoldingAnAngle",
       std::string("<?php echo $a->b; ?>\n") + kConfig,
       {"", b},
       {2, "\"line\":1,\"column\":1,\"code\":\"instruction-cut\""},
       {2, "\"code\":\"instruction-cut\""},
       kNothing},
      {"AMarkAgainstTheDeclaration",
       std::string("\xEF\xBB\xBF<?xml version=\"1.0\" "
                   "encoding=\"ISO-8859-1\"?>\n") +
           kConfig,
       {"", b},
       {2, "\"line\":1,\"column\":4,\"code\":\"mark-against-declaration\""},
       {2, "\"code\":\"mark-against-declaration\""},
       kNothing},
      {"AMarkWhereATextBegins",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NQ_CLOUD>"
       "<SERVER_GROUP Name=\"a\">\xEF\xBB\xBFx</SERVER_GROUP></NQ_CLOUD>\n",
       {"", "a"},
       {2, "\"line\":2,\"column\":34,\"code\":\"mark-as-blank\""},
       {2, "\"code\":\"mark-as-blank\""},
       kNothing},
      {"AReferenceInTheDeclaration",
       std::string("<?xml version=\"1.0\" encoding=\"UTF&#45;8\"?>\n") +
           kConfig,
       {"", b},
       {2, "\"line\":1,\"column\":34,\"code\":\"entity-in-declaration\""},
       {2, "\"code\":\"entity-in-declaration\""},
       kNothing},
      {"AnImmutableFile",
       kConfig,
       {"", b},
       {5, "\"code\":\"not-writable\""},
       {5, "\"code\":\"not-writable\""},
       kNothing,
       true},
      {"AQuoteInTheDeclaration",
       std::string("<?xml version='1\"0'?>\n") + kConfig,
       {"", b},
       {2, "\"line\":1,\"column\":7,\"code\":\"quote-in-declaration\""},
       {2, "\"code\":\"quote-in-declaration\""},
       kNothing},
      {"NamesPastTheListsLimit",
       many_groups(),
       {"", "group1000"},
       {2, "\"code\":\"list-too-long\""},
       {2, "\"code\":\"list-too-long\""},
       kNothing},
      {"NoGroupOfThatName",
       kConfig,
       {"", "B"},
       {2, "\"code\":\"no-such-group\""},
       {2, "\"code\":\"no-such-group\""},
       kNothing},
      {"AFileWithoutWriteBits",
       kConfig,
       {"", b},
       {0, "\"way\":\"swap\""},
       {5, "\"code\":\"not-writable\""},
       kNoWriteBits},
      {"SetIdBitsThatCouldNotBeGivenBack",
       kConfig,
       {"", b},
       {0, "\"why\":\"hard-links\""},
       {5, "\"code\":\"set-id-bits\""},
       kSetIdLinked},
      {"AFileCapabilityThatCouldNotBeSetAgain",
       kConfig,
       {"", b},
       {0, "\"way\":\"swap\""},
       {5, "\"code\":\"capability\""},
       kCapability},
      {"ASwap",
       kConfig,
       {"", b},
       {0,
        "\"change\":{\"already\":false,\"set\":[\"b\"],\"cleared\":[\"a\"]}"},
       {0, "\"way\":\"swap\",\"why\":null,\"can\":true"},
       kNothing},
      {"AlreadyHeld",
       kConfigWithB,
       {"", b},
       {0, "\"already\":true"},
       {0, "\"way\":\"none\""},
       kNothing},
      {"AlreadyHeldWithoutWriteBits",
       kConfigWithB,
       {"", b},
       {0, "\"already\":true"},
       {5, "\"code\":\"not-writable\""},
       kNoWriteBits},
      {"InPlaceForHardLinks",
       kConfig,
       {"", b},
       {0, "\"why\":\"hard-links\""},
       {0, "\"why\":\"hard-links\""},
       kHardLink},
      {"InPlaceInAFolderThatTakesNoNewFile",
       kConfig,
       {"", b},
       {0, "\"way\":\"swap\""},
       {0, "\"why\":\"directory-not-writable\""},
       kClosedFolder},
      {"InPlaceWhereTheOwnerCouldNotBeKept",
       kConfig,
       {"", b},
       {0, "\"way\":\"swap\""},
       {0, "\"why\":\"owner-not-kept\""},
       kRootsWritable},
      {"InPlaceForAFileMountedOnItsOwn",
       kConfig,
       {"", b},
       {0, "\"why\":\"rename-refused\""},
       {0, "\"why\":\"rename-refused\""},
       kNothing,
       false,
       true},
      {"WhatAnEarlierSaveLeftBeside",
       kConfig,
       {"", b},
       {0, "\"found\":true"},
       {0, "\"found\":true"},
       kLeftBeside},
      {"TheFirstMarkedGroupIsTheDefault",
       "<NQ_CLOUD><SERVER_GROUP Name=\"z\" Default=\"TRUE\"/>"
       "<SERVER_GROUP Name=\"y\" Default=\"yes\"/><SERVER_GROUP Name=\"x\" "
       "Default=\"1\"/></NQ_CLOUD>\n",
       {""},
       {0, "\"default\":{\"marked\":[\"z\",\"x\"],\"key\":\"z\"}"},
       {0, "\"default\":{\"marked\":[\"z\",\"x\"],\"key\":\"z\"}"},
       kNothing},
      {"TheGroupsAndTheDefaultWithoutAGroup",
       "<NQ_CLOUD><SERVER_GROUP Name=\"z\"/><SERVER_GROUP Name=\"y\"/>"
       "</NQ_CLOUD>\n",
       {""},
       {0,
        "\"groups\":[\"z\",\"y\"],\"groups_base64\":[\"eg==\",\"eQ==\"],"
        "\"default\":{\"marked\":[],\"key\":\"y\"}"},
       {0, "\"default\":{\"marked\":[],\"key\":\"y\"}"},
       kNothing},
  };
}

struct FileState {
  bool exists = false;
  ino_t inode = 0;
  mode_t mode = 0;
  std::string bytes;
};

FileState state_of(const std::string& path) {
  FileState state;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return state;
  state.exists = true;
  state.inode = info.st_ino;
  state.mode = info.st_mode;
  if (S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0) {
    state.bytes = read_file(path);
  }
  return state;
}

class Predicted : public ::testing::TestWithParam<ExplainCase> {
 protected:
  // Runs the companion, then velmora, on a fresh copy of the case; the
  // companion's status must be what velmora then gives.
  void check(bool unprivileged_run) {
    const ExplainCase& c = GetParam();
    // qemu-user gives no mount ID (statx's stx_mnt_id), so a file mounted
    // on its own cannot be told from its folder there; the save still
    // finds it out when the rename is refused.
    if (under_emulator() &&
        std::string(c.name) == "InPlaceForAFileMountedOnItsOwn") {
      GTEST_SKIP() << "qemu-user gives no mount ID";
    }
    const Expected& expected = unprivileged_run ? c.nobody : c.root;
    TempFolder temp;
    const std::string folder = temp.file("in");
    ASSERT_TRUE(make_folder(folder));
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const std::string path = folder + "/cloud.xml";
    write_file(path, c.bytes);
    give_to_nobody(path);
    mode(path, 0644);
    c.prepare({folder, path});
    if (c.immutable) {
      if (!running_as_root()) GTEST_SKIP() << "needs root";
      ASSERT_EQ(run_program({"/usr/bin/chattr", "+i", path}).status, 0);
    }
    if (c.bind_mounted) {
      if (!running_as_root()) GTEST_SKIP() << "needs root";
      const std::string source = folder + "/source.xml";
      write_file(source, c.bytes);
      give_to_nobody(source);
      ASSERT_EQ(run_program({"/usr/bin/mount", "--bind", source, path}).status,
                0);
    }
    // Whatever ends the case, the folder can go.
    struct Undo {
      std::string path;
      bool immutable;
      bool mounted;
      ~Undo() {
        if (immutable) run_program({"/usr/bin/chattr", "-i", path});
        if (mounted) run_program({"/usr/bin/umount", path});
      }
    } const undo{path, c.immutable, c.bind_mounted};
    // The first argument stands for the file's path.
    std::vector<std::string> args = c.args;
    args[0] = path;
    RunOptions options;
    options.unprivileged = unprivileged_run;
    const FileState before = state_of(path);
    const std::vector<std::string> names = folder_names(folder);
    std::vector<std::string> json_args{"--json"};
    json_args.insert(json_args.end(), args.begin(), args.end());
    const RunResult explained = run_velmora_explain(json_args, options);
    EXPECT_EQ(explained.status, expected.status) << explained.out;
    EXPECT_NE(explained.out.find(
                  "\"status\":" + std::to_string(expected.status) + ","),
              std::string::npos)
        << explained.out;
    EXPECT_NE(explained.out.find(expected.says), std::string::npos)
        << explained.out;
    EXPECT_EQ(explained.err, "");
    // Nothing was written: the file and its folder are as they were.
    const FileState after = state_of(path);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(folder_names(folder), names);

    // The people's form says the same, and ends with the status.
    const RunResult text = run_velmora_explain(args, options);
    EXPECT_EQ(text.status, explained.status);
    const bool usage =
        std::string(expected.says).find("usage") != std::string::npos;
    EXPECT_NE(
        text.out.find(usage ? "velmora.exe "
                            : "status: " + std::to_string(expected.status)),
        std::string::npos)
        << text.out;

    if (args.size() < 2 || expected.status == 1) return;
    const RunResult run = run_velmora(args, options);
    EXPECT_EQ(run.status, explained.status)
        << "velmora printed " << run.out << "; predicted " << explained.out;
    // velmora's own line, as predicted.
    const std::size_t at = explained.out.find("\"line\":\"");
    if (at != std::string::npos) {
      const std::size_t end = explained.out.find('"', at + 8);
      EXPECT_EQ(run.out, explained.out.substr(at + 8, end - at - 8) + "\n");
    } else {
      EXPECT_EQ(run.out, "");
    }
    // The way the save went, as predicted: a swap makes a new inode.
    if (run.status == 0 && after.exists) {
      const FileState saved = state_of(path);
      if (explained.out.find("\"way\":\"swap\"") != std::string::npos) {
        EXPECT_NE(saved.inode, before.inode);
      } else {
        EXPECT_EQ(saved.inode, before.inode);
      }
    }
  }
};

TEST_P(Predicted, AsRoot) { check(false); }
TEST_P(Predicted, AsAnUnprivilegedUser) { check(true); }

INSTANTIATE_TEST_SUITE_P(Each, Predicted, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ExplainCase>& info) {
                           return std::string(info.param.name);
                         });

// --print gives the very bytes a run saves.
TEST(Explain, PrintGivesTheBytesARunSaves) {
  TempFolder temp;
  const std::string path = temp.write("cloud.xml", kConfig);
  const RunResult printed = run_velmora_explain({"--print", path, "b"});
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.out, kConfigWithB);
  EXPECT_EQ(read_file(path), kConfig);
  ASSERT_EQ(run_velmora({path, "b"}).status, 0);
  EXPECT_EQ(read_file(path), printed.out);
}

// Every reason is found, not only the first, each with its place.
TEST(Explain, EveryReasonOneALineInGnuForm) {
  TempFolder temp;
  const std::string path = temp.write(
      "cloud.xml",
      "<NQ_CLOUD>\n  <SERVER_GROUP Name=\"a\" Zone=\"x\ty\"/>\n"
      "  <SERVER_GROUP Name=\"b\">&nbsp;</SERVER_GROUP>\n</NQ_CLOUD>\n");
  const RunResult run = run_velmora_explain({path, "a"});
  EXPECT_EQ(run.status, 2);
  std::istringstream lines(run.out);
  std::string first;
  std::string second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(first.rfind(path + ":2:33: a tab or line end", 0), 0u) << run.out;
  EXPECT_EQ(second.rfind(path + ":3:26: an '&'", 0), 0u) << run.out;
  EXPECT_NE(second.find("&amp;"), std::string::npos);
}

// Names in a file's own encoding come decoded, and as its bytes.
TEST(Explain, NamesOfALegacyFileAreDecoded) {
  TempFolder temp;
  const std::string path =
      temp.write("cloud.xml",
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                 "<NQ_CLOUD><SERVER_GROUP Name=\"Z\xFCrich\"/></NQ_CLOUD>\n");
  const RunResult run = run_velmora_explain({"--json", path});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\"encoding\":\"ISO-8859-1\""), std::string::npos);
  EXPECT_NE(run.out.find("\"groups\":[\"Z\xC3\xBCrich\"]"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"groups_base64\":[\"WvxyaWNo\"]"), std::string::npos)
      << run.out;
  // Asked for in UTF-8, which the file does not hold: said so.
  const RunResult asked = run_velmora_explain({path, "Z\xC3\xBCrich"});
  EXPECT_EQ(asked.status, 2);
  EXPECT_NE(asked.out.find("the file holds it in ISO-8859-1"),
            std::string::npos)
      << asked.out;
  EXPECT_EQ(run_velmora({path, "Z\xC3\xBCrich"}).status, 2);
}

// The companion opens nothing for writing, takes no lock and writes to no
// file: only to its standard output.
TEST(Explain, OpensNothingForWritingLocksNothingWritesNowhere) {
  if (!strace_works()) FAIL() << "strace is needed for this case";
  TempFolder temp;
  const std::string path = temp.write("cloud.xml", kConfig);
  const std::string trace = temp.file("trace");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--json", path, "b"},
                                             {"--print", path, "b"},
                                             {path, "a"},
                                             {path}}) {
    // With -y, each descriptor shows what it is open on.
    const std::vector<std::string> command = traced_explain_command(
        {"-y", "-e",
         "trace=open,openat,openat2,creat,flock,fcntl,write,"
         "pwrite64,writev,rename,renameat,renameat2,unlink,"
         "unlinkat,setxattr,fsetxattr,ftruncate,truncate"},
        args, trace);
    const RunResult run = run_program(command);
    ASSERT_EQ(run.status, 0) << run.out;
    std::ifstream lines(trace);
    std::string line;
    int calls = 0;
    while (std::getline(lines, line)) {
      ++calls;
      EXPECT_EQ(line.find("O_WRONLY"), std::string::npos) << line;
      EXPECT_EQ(line.find("O_RDWR"), std::string::npos) << line;
      EXPECT_EQ(line.find("O_CREAT"), std::string::npos) << line;
      EXPECT_EQ(line.find("flock("), std::string::npos) << line;
      EXPECT_EQ(line.find("F_SETLK"), std::string::npos) << line;
      EXPECT_EQ(line.find("F_OFD_SETLK"), std::string::npos) << line;
      EXPECT_EQ(line.find("F_SETLEASE"), std::string::npos) << line;
      for (const char* call :
           {"rename", "unlink", "setxattr", "truncate", "creat("}) {
        EXPECT_EQ(line.find(call), std::string::npos) << line;
      }
      // Writes go to pipes alone (standard output, here one; under a
      // sanitizer its own), never to a file: one would show its path.
      const std::size_t write = line.find("write");
      if (write != std::string::npos) {
        const std::size_t open_on = line.find('<', write);
        ASSERT_NE(open_on, std::string::npos) << line;
        EXPECT_EQ(line.compare(open_on, 6, "<pipe:"), 0) << line;
      }
    }
    EXPECT_GT(calls, 0);
    EXPECT_EQ(read_file(path), kConfig);
  }
  EXPECT_EQ(temp.names(), (std::vector<std::string>{"cloud.xml", "trace"}));
}

// A lock that another program holds now decides whether a run waits in
// time: the companion cannot tell, and says so with 1.
TEST(Explain, ALockHeldNowCannotBeToldThrough) {
  TempFolder temp;
  const std::string path = temp.write("cloud.xml", kConfig);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const RunResult run = run_velmora_explain({"--json", path, "b"});
  close(fd);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\"status\":1,\"step\":null"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"unknown\":[\"lock\""), std::string::npos)
      << run.out;
  // Let go, it predicts the run.
  EXPECT_EQ(run_velmora_explain({path, "b"}).status, 0);
}

TEST(Explain, UnknownOptionsAndMissingConfigGiveItsUsage) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {}, {"--verbose", "x"}, {"a", "b", "c"}}) {
    const RunResult run = run_velmora_explain(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out.rfind("usage: velmora-explain", 0), 0u) << run.out;
  }
}

}  // namespace
}  // namespace velmora
