// SPDX-License-Identifier: MIT
#include "xml/document_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <string>

#include "testing/printed_lines.h"
#ifndef _WIN32
#include "testing/run_program.h"
#endif
#include "testing/temp_folder.h"
#include "testing/xml_shapes.h"

namespace velmora {
namespace {

class DocumentLoader : public ::testing::Test {
 protected:
  // Loads `bytes` both through the loader and through TinyXML's own
  // LoadFile, and expects the same outcome and the same tree.
  void expect_as_load_file(const std::string& bytes) {
    const std::string path = temp_.write("doc.xml", bytes);
    TiXmlDocument ours(path.c_str());
    TiXmlDocument theirs(path.c_str());
    const bool loaded = theirs.LoadFile();
    EXPECT_EQ(load_document(ours, path.c_str()) == LoadOutcome::kLoaded,
              loaded);
    TiXmlPrinter ours_printed;
    TiXmlPrinter theirs_printed;
    ours.Accept(&ours_printed);
    theirs.Accept(&theirs_printed);
    EXPECT_EQ(ours_printed.Str(), theirs_printed.Str());
  }

  TempFolder temp_;
};

TEST_F(DocumentLoader, ReadsLikeLoadFile) {
  const std::string cases[] = {
      "<a>one\r\ntwo\rthree\n</a>",
      "<a x='1'\r\ny='2'/>",
      // A lead byte takes the bytes after it: the LF alone, once CR LF is one.
      "<a>\xE8\r\n<b/></a>",
      "\xEF\xBB\xBF<a>\xC3\xA9</a>",
      "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>",
      "<a/>\n",
      "",
      "   ",
      "<a><b></a>",
  };
  for (const std::string& bytes : cases) expect_as_load_file(bytes);
}

// TinyXML's LoadFile takes these, and keeps less than the file holds: a
// save would lose the rest.
TEST_F(DocumentLoader, RefusesWhatTheParserWouldDrop) {
  const char after_zero[] = "<a>text</a>\n\0<!-- after the zero byte -->";
  const std::string cases[] = {
      std::string(after_zero, sizeof after_zero - 1),
      "<a>text</a>\ntrailing words <b/>",
      "<?xml-stylesheet href=\"a.xsl\"?><a/>",
      "<a><?XML-model href=\"a.rng\"?></a>",
  };
  for (const std::string& bytes : cases) {
    const std::string path = temp_.write("doc.xml", bytes);
    TiXmlDocument theirs(path.c_str());
    EXPECT_TRUE(theirs.LoadFile()) << bytes;
    TiXmlDocument ours;
    EXPECT_EQ(load_document(ours, path.c_str()), LoadOutcome::kDropsContent)
        << bytes;
  }
  // The declaration itself, and instructions of other targets, are kept.
  for (const std::string& bytes :
       {std::string("<?xml version=\"1.0\"?><?xsl x?><a><?xml?></a>\n \n"),
        std::string("<!-- <?xml-stylesheet?> --><a/>")}) {
    const std::string path = temp_.write("doc.xml", bytes);
    TiXmlDocument ours;
    EXPECT_EQ(load_document(ours, path.c_str()), LoadOutcome::kLoaded) << bytes;
  }
}

#ifndef _WIN32
TEST_F(DocumentLoader, RefusesWhatIsNoRegularFile) {
  TiXmlDocument document;
  const std::string fifo = temp_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string absent = temp_.file("absent");
  for (const char* path :
       {static_cast<const char*>(nullptr), "", temp_.path().c_str(),
        fifo.c_str(), "/dev/zero", absent.c_str()}) {
    EXPECT_EQ(load_document(document, path), LoadOutcome::kNotRegularFile)
        << (path != nullptr ? path : "null");
  }
}

#endif

TEST_F(DocumentLoader, RefusesADocumentNestedPastTheLimit) {
  const std::string path = temp_.write("deep.xml", nested(1001));
  TiXmlDocument document;
  EXPECT_EQ(load_document(document, path.c_str()), LoadOutcome::kTooDeep);
  EXPECT_EQ(document.FirstChild(), nullptr);
}

// TinyXML reads up to three bytes past the end of its text when the text ends
// inside a UTF-8 sequence; the loader's padding keeps those reads inside the
// buffer, which valgrind checks.
#ifndef _WIN32
TEST_F(DocumentLoader, ATruncatedSequenceAtTheEndIsReadSafely) {
  if (built_with_sanitizers())
    GTEST_SKIP() << "valgrind does not run sanitized code";
  if (VELMORA_BINARY_IS_STATIC)
    GTEST_SKIP() << "valgrind cannot follow the heap of a static binary";
  struct stat info {};
  if (stat("/usr/bin/valgrind", &info) != 0)
    GTEST_SKIP() << "valgrind is not installed";
  const std::string path = temp_.write(
      "cloud.xml", "\xEF\xBB\xBF<NQ_CLOUD><SERVER_GROUP Name='a'/>x\xF0");
  const RunResult run =
      run_program({"/usr/bin/valgrind", "-q", "--error-exitcode=99",
                   VELMORA_BINARY, path, "a"});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST_F(DocumentLoader, RunningOutOfMemoryGives2) {
  if (built_with_sanitizers())
    GTEST_SKIP() << "sanitizers reserve address space of their own";
  if (under_emulator()) {
    GTEST_SKIP() << "qemu-user takes address space of its own, whatever the "
                    "limit";
  }
  // About 22 MB of servers, whose tree takes some 250 MB.
  std::string bytes = "<NQ_CLOUD><SERVER_GROUP Name='a'>";
  for (int i = 0; i < 400000; ++i) {
    bytes += "<SERVER Name='s" + std::to_string(i) +
             "' URL='https://example.net/" + std::to_string(i) + "'/>";
  }
  bytes += "</SERVER_GROUP></NQ_CLOUD>";
  const std::string path = temp_.write("big.xml", bytes);
  RunOptions small;
  small.address_space_limit = 128ul << 20;
  const RunResult run = run_velmora({path, "a"}, small);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, kCheckFailed2);
  EXPECT_EQ(run.err, "");
}
#endif

}  // namespace
}  // namespace velmora
