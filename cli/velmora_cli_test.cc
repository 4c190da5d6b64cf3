// SPDX-License-Identifier: MIT
// The utility as its users meet it: the built binary, run on real files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tinyxml.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "testing/marking_cases.h"
#include "testing/printed_lines.h"
#include "testing/run_program.h"
#include "testing/temp_folder.h"
#include "testing/xml_shapes.h"

namespace velmora {
namespace {

// The first case of the table, which most cases below start from.
const char* const kConfig = kMarkingCases[0].file;
const char* const kConfigWithGamma = kMarkingCases[0].saved;

const char kBom[] = "\xEF\xBB\xBF";

RunOptions unprivileged() {
  RunOptions options;
  options.unprivileged = true;
  return options;
}

class VelmoraCli : public ::testing::Test {
 protected:
  std::string config(const std::string& bytes = kConfig) {
    return temp_.write("cloud.xml", bytes);
  }

  TempFolder temp_;
};

class MarkedByTheUtility : public VelmoraCli,
                           public ::testing::WithParamInterface<MarkingCase> {};

// Success prints nothing and leaves TinyXML's print of the marked document.
TEST_P(MarkedByTheUtility, InTheFile) {
  const std::string path = config(GetParam().file);
  const RunResult run = run_velmora({path, GetParam().group});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(path), GetParam().saved);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

INSTANTIATE_TEST_SUITE_P(Each, MarkedByTheUtility,
                         ::testing::ValuesIn(kMarkingCases),
                         [](const ::testing::TestParamInfo<MarkingCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(VelmoraCli, RunningTwiceGivesTheSameBytes) {
  const std::string path = config();
  ASSERT_EQ(run_velmora({path, "gamma"}).status, 0);
  ASSERT_EQ(run_velmora({path, "gamma"}).status, 0);
  EXPECT_EQ(read_file(path), kConfigWithGamma);
}

TEST_F(VelmoraCli, ByteOrderMarkIsKeptWhenPresentAndNotAdded) {
  const std::string with_mark = config(std::string(kBom) + kConfig);
  ASSERT_EQ(run_velmora({with_mark, "gamma"}).status, 0);
  EXPECT_EQ(read_file(with_mark), std::string(kBom) + kConfigWithGamma);

  const std::string without = temp_.write("plain.xml", kConfig);
  ASSERT_EQ(run_velmora({without, "gamma"}).status, 0);
  EXPECT_EQ(read_file(without), kConfigWithGamma);
}

struct UsageCase {
  const char* label;
  std::vector<std::string> args;
};

TEST_F(VelmoraCli, UnfitArgumentsPrintTheUsageLineAndLeaveTheFile) {
  const std::string path = config();
  const UsageCase cases[] = {
      {"no argument", {}},           {"only a path", {path}},
      {"empty path", {"", "gamma"}}, {"empty name", {path, ""}},
      {"both empty", {"", ""}},
  };
  for (const UsageCase& c : cases) {
    const RunResult run = run_velmora(c.args);
    EXPECT_EQ(run.status, 2) << c.label;
    EXPECT_EQ(run.out, kUsage) << c.label;
    EXPECT_EQ(run.err, "") << c.label;
  }
  EXPECT_EQ(read_file(path), kConfig);
}

TEST_F(VelmoraCli, UsageLineNamesVelmoraExeUnderAnyProgramName) {
  const std::string alias = temp_.file("cloudtool");
  ASSERT_EQ(symlink(VELMORA_BINARY, alias.c_str()), 0);
  const RunResult run = run_program({alias});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, kUsage);
}

TEST_F(VelmoraCli, ArgumentsAfterTheSecondAreIgnored) {
  const std::string path = config();
  const RunResult run = run_velmora({path, "gamma", "alpha", ""});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(path), kConfigWithGamma);
}

TEST_F(VelmoraCli, AnArgumentLikeAnOptionIsAPlainPathOrName) {
  const std::string path = config();
  RunResult run = run_velmora({"--help", "gamma"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, kCheckFailed2);

  run = run_velmora({path, "-gamma"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, kCheckFailed2);
  EXPECT_EQ(read_file(path), kConfig);
}

struct NameCase {
  const char* name;
  int status;
};

// Only a name that a group bears passes: neither part of a name, nor text
// across the comma of the joined list, nor the alias key of the default.
TEST_F(VelmoraCli, OnlyANameThatAGroupBearsIsAccepted) {
  const NameCase cases[] = {
      {"alpha", 0}, {"beta", 0},    {"alp", 2},    {"ha,be", 2},
      {",", 2},     {"Default", 2}, {"faul", 2},   {"ALPHA", 2},
      {"Alpha", 2}, {"delta", 2},   {"alpha ", 2}, {"alpha,beta", 2},
  };
  const std::string original =
      "<NQ_CLOUD><SERVER_GROUP Name=\"alpha\"/><SERVER_GROUP Name=\"beta\"/></NQ_CLOUD>";
  for (const NameCase& c : cases) {
    const std::string path = config(original);
    const RunResult run = run_velmora({path, c.name});
    EXPECT_EQ(run.status, c.status) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(run.out, "") << c.name;
      EXPECT_NE(read_file(path), original) << c.name;
    } else {
      EXPECT_EQ(run.out, kCheckFailed2) << c.name;
      EXPECT_EQ(read_file(path), original) << c.name;
    }
  }
}

TEST_F(VelmoraCli, AGroupNamedDefaultCanBeChosenInEitherOrder) {
  const char* const files[] = {
      // the group comes before the flagged one that the alias names
      "<NQ_CLOUD><SERVER_GROUP Name=\"Default\"/><SERVER_GROUP Name=\"x\" Default=\"1\"/></NQ_CLOUD>",
      // the alias is set first, then the group takes the key's value
      "<NQ_CLOUD><SERVER_GROUP Name=\"x\" Default=\"1\"/><SERVER_GROUP Name=\"Default\"/></NQ_CLOUD>",
      // no flag: the alias falls on the smallest key, which is this group
      "<NQ_CLOUD><SERVER_GROUP Name=\"x\"/><SERVER_GROUP Name=\"Default\"/></NQ_CLOUD>",
  };
  for (const char* file : files) {
    const std::string path = config(file);
    const RunResult run = run_velmora({path, "Default"});
    EXPECT_EQ(run.status, 0) << file;
    EXPECT_NE(read_file(path).find("Name=\"Default\" Default=\"1\""),
              std::string::npos)
        << file;
    EXPECT_NE(read_file(path).find("Name=\"x\" Default=\"0\""),
              std::string::npos)
        << file;
  }
}

TEST_F(VelmoraCli, ANameHoldingACommaIsMatchedWhole) {
  const std::string original =
      "<NQ_CLOUD><SERVER_GROUP Name=\"a,b\"/><SERVER_GROUP Name=\"c\"/></NQ_CLOUD>";
  std::string path = config(original);
  EXPECT_EQ(run_velmora({path, "a"}).status, 2);
  EXPECT_EQ(read_file(path), original);
  EXPECT_EQ(run_velmora({path, "a,b"}).status, 0);
  EXPECT_NE(read_file(path).find("Name=\"a,b\" Default=\"1\""),
            std::string::npos);
}

// A configuration whose list of keys, "Default" and then a comma and a name
// per group, is `list_length` characters long.
std::string groups_listing(std::size_t list_length) {
  std::string xml = "<NQ_CLOUD>";
  std::size_t length = 7;
  for (int index = 0; length + 10 <= list_length; ++index) {
    xml += "<SERVER_GROUP Name=\"g" + std::to_string(10000000 + index) + "\"/>";
    length += 10;
  }
  if (length < list_length) {
    xml += "<SERVER_GROUP Name=\"" +
           std::string(list_length - length - 1, 'z') + "\"/>";
  }
  return xml + "</NQ_CLOUD>";
}

TEST_F(VelmoraCli, AListOf2047CharactersFitsAnd2048DoNot) {
  std::string path = config(groups_listing(2047));
  RunResult run = run_velmora({path, "g10000000"});
  EXPECT_EQ(run.status, 0) << run.out;

  const std::string too_long = groups_listing(2048);
  path = config(too_long);
  run = run_velmora({path, "g10000000"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, kCheckFailed2);
  EXPECT_EQ(read_file(path), too_long);
}

// The limit counts bytes, not characters: a name of 1,020 two-byte letters
// is 1,028 characters with the key and its comma, but 2,048 bytes.
TEST_F(VelmoraCli, TheListLimitCountsBytesNotCharacters) {
  struct Case {
    std::size_t letters;
    int status;
  };
  const Case cases[] = {{1019, 0}, {1020, 2}, {1100, 2}};
  for (const Case& c : cases) {
    std::string name;
    for (std::size_t i = 0; i < c.letters; ++i) name += "\xc3\xa9";  // é
    const std::string bytes =
        "<NQ_CLOUD><SERVER_GROUP Name=\"" + name + "\"/></NQ_CLOUD>";
    const std::string path = config(bytes);
    const RunResult run = run_velmora({path, name});
    EXPECT_EQ(run.status, c.status) << c.letters;
    if (c.status != 0) {
      EXPECT_EQ(run.out, kCheckFailed2);
      EXPECT_EQ(read_file(path), bytes);
    }
  }
}

struct UnloadableCase {
  const char* label;
  std::string bytes;
};

TEST_F(VelmoraCli, AFileThatDoesNotLoadFailsTheCheckAndStaysAsItWas) {
  const UnloadableCase cases[] = {
      {"empty file", ""},
      {"only white space", " \n\t\n"},
      {"not XML", "hello world"},
      {"broken XML", "<NQ_CLOUD><SERVER_GROUP Name=\"a\"></NQ_CLOUD>"},
      {"no root", "<CLOUD><SERVER_GROUP Name=\"a\"/></CLOUD>"},
      {"root in lower case", "<nq_cloud><SERVER_GROUP Name=\"a\"/></nq_cloud>"},
      {"no group", "<NQ_CLOUD><SERVER Name=\"a\" URL=\"u\"/></NQ_CLOUD>"},
      {"groups in lower case",
       "<NQ_CLOUD><server_group Name=\"a\"/></NQ_CLOUD>"},
      {"nameless group only",
       "<NQ_CLOUD><SERVER_GROUP Default=\"1\"/></NQ_CLOUD>"},
      {"comment taken for the root",
       "<!--NQ_CLOUD--><NQ_CLOUD><SERVER_GROUP Name=\"a\"/></NQ_CLOUD>"},
      // once a stack overflow; the root makes 1001 levels
      {"deeper than the limit",
       "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/>" + nested(1000) + "</NQ_CLOUD>"},
      {"far deeper than the limit",
       "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/>" + nested(50000) + "</NQ_CLOUD>"},
      // TinyXML would keep less than the file holds, and a save lose it
      {"a stylesheet instruction before the root",
       "<?xml-stylesheet href=\"a.xsl\"?><NQ_CLOUD><SERVER_GROUP "
       "Name=\"a\"/></NQ_CLOUD>"},
      {"a zero byte after the root",
       std::string("<NQ_CLOUD><SERVER_GROUP Name=\"a\"/></NQ_CLOUD>\n\0<!-- "
                   "tail -->",
                   60)},
      {"text after the root",
       "<NQ_CLOUD><SERVER_GROUP Name=\"a\"/></NQ_CLOUD>\nnotes: keep a"},
  };
  for (const UnloadableCase& c : cases) {
    const std::string& bytes = c.bytes;
    const std::string path = config(bytes);
    const RunResult run = run_velmora({path, "a"});
    EXPECT_EQ(run.status, 2) << c.label;
    EXPECT_EQ(run.out, kCheckFailed2) << c.label;
    EXPECT_EQ(read_file(path), bytes) << c.label;
  }
}

TEST_F(VelmoraCli, ADocumentAtTheNestingLimitLoads) {
  // the root makes 1000 levels
  const std::string path = config("<NQ_CLOUD><SERVER_GROUP Name=\"a\"/>" +
                                  nested(999) + "</NQ_CLOUD>");
  const RunResult run = run_velmora({path, "a"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(read_file(path).find("Default=\"1\""), std::string::npos);
}

TEST_F(VelmoraCli, AMissingFileFailsTheCheck) {
  const RunResult run = run_velmora({temp_.file("absent.xml"), "a"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, kCheckFailed2);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{});
}

// Before these were refused, a folder made the library allocate without
// end and abort, and a FIFO blocked the run for ever.
TEST_F(VelmoraCli, APathThatIsNoRegularFileFailsAtOnce) {
  const std::string fifo = temp_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string folder = temp_.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
    const RunResult run = run_velmora({path, "a"});
    EXPECT_EQ(run.status, 2) << path;
    EXPECT_EQ(run.out, kCheckFailed2) << path;
  }
}

TEST_F(VelmoraCli, AReadOnlyFileGives5AndKeepsItsBytes) {
  const std::string path = config();
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const RunResult run = run_velmora({path, "gamma"}, unprivileged());
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, kUpdateFailed5);
  EXPECT_EQ(read_file(path), kConfig);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// Root may write any file, and writes one without write bits as it would
// one with them, as every other tool an installer runs as root does: the
// new bytes, the mode kept, by a new file or in place.
TEST_F(VelmoraCli, RootRewritesAFileWithoutWriteBitsAndKeepsItsMode) {
  if (!running_as_root()) GTEST_SKIP() << "needs root";
  struct Case {
    mode_t mode;
    bool hard_link;
  };
  const Case cases[] = {
      {0444, false}, {0000, false}, {0444, true}, {0000, true}};
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", kConfig);
    if (c.hard_link) {
      ASSERT_EQ(link(path.c_str(), temp.file("other.xml").c_str()), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const RunResult run = run_velmora({path, "gamma"});
    EXPECT_EQ(run.status, 0) << std::oct << c.mode << " " << c.hard_link;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(path), kConfigWithGamma);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.hard_link;
  }
}

// Anyone else gets 5 from a file of theirs without its write bit, and 2
// from one they cannot even read; every byte and the mode are kept. (A
// read-only file of another user's: AReadOnlyFileGives5AndKeepsItsBytes.)
TEST_F(VelmoraCli, ItsOwnerGets5FromAFileWithoutWriteBits) {
  struct Case {
    mode_t mode;
    int status;
    const char* out;
  };
  const Case cases[] = {{0444, 5, kUpdateFailed5}, {0000, 2, kCheckFailed2}};
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", kConfig);
    if (running_as_root()) {
      ASSERT_EQ(chown(path.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const RunResult run = run_velmora({path, "gamma"}, unprivileged());
    EXPECT_EQ(run.status, c.status) << std::oct << c.mode;
    EXPECT_EQ(run.out, c.out);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(read_file(path), kConfig);
    EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"});
  }
}

TEST_F(VelmoraCli, AFullDiskGives5AndLeavesEveryByteAndNoStrayFile) {
  const std::string path = config();
  RunOptions full_disk;
  full_disk.file_size_limit = 100;  // below the file's size
  const RunResult run = run_velmora({path, "gamma"}, full_disk);
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, kUpdateFailed5);
  EXPECT_EQ(read_file(path), kConfig);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// Found by fuzzing: TinyXML reads the unquoted value byte by byte but prints
// it quoted, and read again in UTF-8 mode its last byte takes the closing
// quote, so the saved file would no longer load.
// TinyXML prints the unquoted value in quotes, which its cut-short UTF-8
// sequence then swallows when the print is read again.
const std::string kUnloadablePrint =
    std::string(kBom) +
    "<NQ_CLOUD><SERVER_GROUP Name=\"a\" Zone=Z\xE0/></NQ_CLOUD>";

TEST_F(VelmoraCli, APrintThatWouldNotLoadAgainIsNotSaved) {
  const std::string cases[] = {
      kUnloadablePrint,
      // it would gain "amp;" at every save
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NQ_CLOUD><SERVER_GROUP "
      "Name=\"a\">\xC3&amp;</SERVER_GROUP></NQ_CLOUD>",
  };
  for (const std::string& bytes : cases) {
    const std::string path = config(bytes);
    const RunResult run = run_velmora({path, "a"});
    EXPECT_EQ(run.status, 5) << bytes;
    EXPECT_EQ(run.out, kUpdateFailed5) << bytes;
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
  }
}

struct PrintCase {
  const char* name;
  // Before the root: a byte order mark, a declaration.
  const char* prologue;
  // The chosen group's Zone and its content.
  const char* zone;
  const char* content;
  bool saved;
  // The check finds a value that TinyXML's reading changes and refuses the
  // file before any save, whether or not the print reads back.
  bool changes_value = false;
};

void PrintTo(const PrintCase& c, std::ostream* out) { *out << c.name; }

// What TinyXML makes of `bytes` printed and read again, or "" for an error.
std::string as_read_again(const std::string& bytes) {
  TiXmlDocument document;
  document.Parse(bytes.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  if (document.Error()) return "";
  TiXmlPrinter printer;
  document.Accept(&printer);
  return printer.Str();
}

class PrintsOnEitherSide : public VelmoraCli,
                           public ::testing::WithParamInterface<PrintCase> {};

// Files on either side of the line between a tree whose print is known to
// read back as it is and one whose print is read again to tell: each is
// saved as TinyXML's own SaveFile writes it where that reads back as the
// marked document, and refused with every byte kept where it does not.
TEST_P(PrintsOnEitherSide, AreSavedExactlyWhereThePrintReadsBack) {
  const PrintCase& c = GetParam();
  const std::string bytes = std::string(c.prologue) +
                            "<NQ_CLOUD><SERVER_GROUP Name='a' Zone='" + c.zone +
                            "'>" + c.content + "</SERVER_GROUP></NQ_CLOUD>";
  // TinyXML's own save, and whether it reads back as the marked document.
  const std::string theirs = temp_.write("theirs.xml", bytes);
  std::string marked;
  {
    TiXmlDocument document(theirs.c_str());
    ASSERT_TRUE(document.LoadFile()) << document.ErrorDesc();
    document.RootElement()
        ->FirstChildElement("SERVER_GROUP")
        ->SetAttribute("Default", 1);
    TiXmlPrinter printer;
    document.Accept(&printer);
    marked = printer.Str();
    ASSERT_TRUE(document.SaveFile());
  }
  const std::string saved = read_file(theirs);
  ASSERT_EQ(as_read_again(saved) == marked, c.saved)
      << "TinyXML reads its print back otherwise:\n"
      << saved;

  const std::string path = config(bytes);
  const RunResult run = run_velmora({path, "a"});
  const bool kept = c.saved && !c.changes_value;
  EXPECT_EQ(run.status, c.changes_value ? 2 : kept ? 0 : 5) << run.out;
  EXPECT_EQ(read_file(path), kept ? saved : bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PrintsOnEitherSide,
    ::testing::Values(
        PrintCase{"AsciiWithEveryEscape", "", "&lt;&amp;&quot;&apos;&#10;",
                  "t &amp; &lt;u&gt;<b/>v&#9;w", true},
        PrintCase{"WholeUtf8Sequences", "\xEF\xBB\xBF", "Z\xC3\xBCrich",
                  "\xE2\x82\xAC 5", true},
        PrintCase{"ASectionAndAComment", "", "z",
                  "<![CDATA[  <raw>  ]]><!-- x -- y -->", true},
        PrintCase{"APlainDeclaration", "<?xml version='1.0' encoding='UTF-8'?>",
                  "z", "t", true},
        PrintCase{"BlanksKeptAsTheyAre", "", "  a  b ", "a b", true},
        PrintCase{"AStrayLeadByteBeforeAnEntity", "\xEF\xBB\xBF", "\xC3&amp;",
                  "", false},
        PrintCase{"ALeadByteOfFourBeforeAnEntity", "\xEF\xBB\xBF", "\xF4&amp;",
                  "", false},
        // the first and last lead byte of each length, and bytes that
        // lead nothing, before an entity
        PrintCase{"LeadC2BeforeAnEntity", "\xEF\xBB\xBF", "\xC2&amp;", "",
                  false},
        PrintCase{"LeadDFBeforeAnEntity", "\xEF\xBB\xBF", "\xDF&amp;", "",
                  false},
        PrintCase{"LeadE0BeforeAnEntity", "\xEF\xBB\xBF", "\xE0&amp;", "",
                  false},
        PrintCase{"LeadEFBeforeAnEntity", "\xEF\xBB\xBF", "\xEF&amp;", "",
                  false},
        PrintCase{"LeadF0BeforeAnEntity", "\xEF\xBB\xBF", "\xF0&amp;", "",
                  false},
        // a sequence of three, and of four, one byte short of its length
        // before an entity
        PrintCase{"ThreeCutShortBeforeAnEntity", "\xEF\xBB\xBF",
                  "\xE2\x82&amp;", "", false},
        PrintCase{"FourCutShortBeforeAnEntity", "\xEF\xBB\xBF",
                  "\xF0\x9F\x98&amp;", "", false},
        PrintCase{"NoLeadC1BeforeAnEntity", "\xEF\xBB\xBF", "\xC1&amp;", "",
                  true},
        PrintCase{"AByteOrderMarkStartingAText", "\xEF\xBB\xBF", "z",
                  "\xEF\xBB\xBFt", true, true},
        PrintCase{"ABlankAloneByReference", "", "z", "&#32;", true},
        PrintCase{"ACarriageReturnByReferenceAtAnEdge", "", "z", "b&#13;",
                  true},
        PrintCase{"ASequenceCutShort", "", "z", "\xE2\x82", true},
        PrintCase{"ByteThatLeadsNothingBeforeAnEntity", "\xEF\xBB\xBF",
                  "\xF5&amp;", "", true},
        PrintCase{"ABlankByReferenceAtAnEdge", "", "z", "&#32;b", false, true},
        PrintCase{"TwoBlanksOneByReference", "", "z", "b&#32; c", false, true},
        PrintCase{"BlanksByReferenceAtBothEdges", "", "z", "&#32;a&#32;", false,
                  true},
        PrintCase{"ATabByReferenceAtAnEdge", "", "z", "&#9;b", true},
        PrintCase{"ADeclarationOfOtherCharacters", "<?xml version='1 0'?>", "z",
                  "t", true},
        PrintCase{
            "AQuoteInADeclarationOfEveryField",
            "<?xml version='1&quot;0' encoding='UTF-8' standalone='yes'?>", "z",
            "t", false, true},
        PrintCase{"AQuoteInADeclarationsValue", "<?xml version='1&quot;0'?>",
                  "z", "t", false, true}),
    [](const ::testing::TestParamInfo<PrintCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(VelmoraCli, ASymbolicLinkStaysALinkAndItsTargetIsRewritten) {
  const std::string folder = temp_.file("real");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  const std::string target = temp_.write("real/cloud.xml", kConfig);
  const std::string link = temp_.file("link.xml");
  ASSERT_EQ(symlink("real/cloud.xml", link.c_str()), 0);

  ASSERT_EQ(run_velmora({link, "gamma"}).status, 0);
  struct stat info {};
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(read_file(target), kConfigWithGamma);
  EXPECT_EQ(temp_.names(), (std::vector<std::string>{"link.xml", "real"}));
}

// The owner and the group are carried over each on its own: a file whose
// owner differs from the runner's but whose group does not, and the reverse.
TEST_F(VelmoraCli, ModeOwnerAndGroupAreKept) {
  struct Owner {
    uid_t uid;
    gid_t gid;
  };
  std::vector<Owner> owners{{getuid(), getgid()}};
  if (running_as_root()) {
    owners = {{unprivileged_uid(), unprivileged_gid()},
              {unprivileged_uid(), 0},
              {0, unprivileged_gid()}};
  }
  for (const Owner& owner : owners) {
    const std::string path = config();
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(chown(path.c_str(), owner.uid, owner.gid), 0);
    ASSERT_EQ(run_velmora({path, "gamma"}).status, 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, owner.uid);
    EXPECT_EQ(info.st_gid, owner.gid);
    EXPECT_EQ(read_file(path), kConfigWithGamma);
  }
}

TEST_F(VelmoraCli, AFileWithTwoHardLinksIsRewrittenInPlace) {
  const std::string path = config();
  const std::string other = temp_.file("other.xml");
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  ASSERT_EQ(run_velmora({path, "gamma"}).status, 0);
  EXPECT_EQ(read_file(other), kConfigWithGamma);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_nlink, 2u);
  EXPECT_EQ(temp_.names(),
            (std::vector<std::string>{"cloud.xml", "other.xml"}));
}

// The unprivileged user may write the file but cannot make a new one beside
// it, so the file is rewritten in place.
class InPlaceRewrite : public VelmoraCli {
 protected:
  void SetUp() override {
    folder_ = temp_.file("locked");
    ASSERT_EQ(mkdir(folder_.c_str(), 0777), 0);
    path_ = temp_.write("locked/cloud.xml", compact_);
    if (running_as_root()) {
      ASSERT_EQ(chown(path_.c_str(), unprivileged_uid(), unprivileged_gid()),
                0);
    }
    ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
  }
  void TearDown() override { chmod(folder_.c_str(), 0777); }

  // Compact, so that TinyXML's print is longer than the file.
  const std::string compact_ =
      "<NQ_CLOUD><SERVER_GROUP Name=\"a\"><SERVER Name=\"s\" URL=\"u\"/></SERVER_GROUP>"
      "<SERVER_GROUP Name=\"b\"/></NQ_CLOUD>";
  std::string folder_;
  std::string path_;
};

TEST_F(InPlaceRewrite, WhenTheFolderIsNotWritable) {
  const RunResult run = run_velmora({path_, "b"}, unprivileged());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(path_),
            "<NQ_CLOUD>\n"
            "    <SERVER_GROUP Name=\"a\" Default=\"0\">\n"
            "        <SERVER Name=\"s\" URL=\"u\" />\n"
            "    </SERVER_GROUP>\n"
            "    <SERVER_GROUP Name=\"b\" Default=\"1\" />\n"
            "</NQ_CLOUD>\n");
}

TEST_F(InPlaceRewrite, PutsTheOldBytesBackWhenTheDiskFillsUp) {
  RunOptions full_disk;
  full_disk.unprivileged = true;
  full_disk.file_size_limit = compact_.size() + 10;  // the print needs more
  const RunResult run = run_velmora({path_, "b"}, full_disk);
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, kUpdateFailed5);
  EXPECT_EQ(read_file(path_), compact_);
}

TEST_F(InPlaceRewrite, APrintThatWouldNotLoadAgainIsNotWritten) {
  temp_.write("locked/cloud.xml", kUnloadablePrint);
  const RunResult run = run_velmora({path_, "a"}, unprivileged());
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, kUpdateFailed5);
  EXPECT_EQ(read_file(path_), kUnloadablePrint);
}

TEST_F(VelmoraCli, AnOwnerThatCannotBeCarriedOverMeansRewritingInPlace) {
  if (!running_as_root()) GTEST_SKIP() << "needs a file owned by another user";
  const std::string path = config();
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);  // root's, writable by all
  const RunResult run = run_velmora({path, "gamma"}, unprivileged());
  EXPECT_EQ(run.status, 0) << run.out;
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(read_file(path), kConfigWithGamma);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

}  // namespace
}  // namespace velmora
