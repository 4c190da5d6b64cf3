// SPDX-License-Identifier: MIT
// Every save, read by a second, strict XML reader: the file says after it
// what it said before (the groups' Default and the blanks TinyXML folds
// aside). Run on the project's fixtures, on cases made of references,
// entities, encodings and the markup inside texts, and on configurations
// made from a grammar; a run that does not save must leave the file as it
// was.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/group_registry.h"
#include "testing/run_program.h"
#include "testing/save_property.h"
#include "testing/strict_reading.h"
#include "testing/temp_folder.h"
#include "testing/xml_generator.h"
#include "xml/document_loader.h"
#include "xml/tinyxml_scan.h"
#include "xml/tree_limits.h"

namespace velmora {
namespace {

// The groups' Default, which a save sets.
const MarkedAttribute kGroups{kRootElement, kGroupElement, kDefaultAttribute};

struct Fixture {
  std::string label;
  std::string name;
  std::string bytes;
};

// The fuzz seeds: a group name, a line end, the file.
std::vector<Fixture> fixtures() {
  std::vector<Fixture> all;
  const std::string source = VELMORA_SOURCE_DIR;
  all.push_back({"examples/cloud_config.xml", "production",
                 read_file(source + "/examples/cloud_config.xml")});
  const std::string seeds = source + "/fuzz/corpus";
  for (const std::string& seed : folder_names(seeds)) {
    std::string seed_path = seeds;
    seed_path += '/';
    seed_path += seed;
    const std::string input = read_file(seed_path);
    const std::size_t line_end = input.find('\n');
    if (line_end == std::string::npos) continue;
    if (line_end == 0) {
      // No name: the generator's choices.
      ByteChoices choices(input.data() + 1, input.size() - 1);
      const GeneratedConfig config = generate_config(choices);
      all.push_back({"fuzz/corpus/" + seed, config.group, config.bytes});
      continue;
    }
    all.push_back({"fuzz/corpus/" + seed, input.substr(0, line_end),
                   input.substr(line_end + 1)});
  }
  return all;
}

struct Prolog {
  const char* name;
  const char* bytes;
};

const Prolog kPrologs[] = {
    {"None", ""},
    {"ADeclaration", "<?xml version=\"1.0\"?>\n"},
    {"Utf8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
    {"UsAscii", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n"},
    {"Iso8859_1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"},
    {"Latin1", "<?xml version=\"1.0\" encoding=\"latin1\"?>\n"},
    {"Windows1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"},
    {"Iso8859_15", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n"},
    {"Iso8859_2", "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n"},
    {"Koi8R", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n"},
    {"AByteOrderMark", "\xEF\xBB\xBF"},
    {"AByteOrderMarkAndUtf8",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
    {"ACommentBeforeUsAscii",
     "<!-- before -->\n<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n"},
    {"ADocumentType", "<!DOCTYPE NQ_CLOUD SYSTEM \"cloud.dtd\">\n"},
};

// A case prints by name, not as its bytes, which hold line ends.
void PrintTo(const Prolog& prolog, std::ostream* out) { *out << prolog.name; }

// Each stands as an attribute value and as a text.
const char* const kValues[] = {
    "plain",         "caf&#xE9;",
    "&#x20AC;5",     "&#x1F600;",
    "&#x2776;",      "&#235;",
    "&#255;",        "&#x7F;",
    "&#x80;",        "&#65;&#x42;",
    "a&#9;b",        "a&#10;b",
    "a&#13;b",       "&#0;",
    "&#xD800;",      "&#xDFFF;",
    "&#x10FFFF;",    "&#x110000;",
    "&#4294967361;", "&#x;",
    "&#;",           "R&D",
    "&ampx;",        "&host;",
    "&#65 x;",       "&amp;&lt;&gt;&quot;&apos;",
    "a\tb",          "a\nb",
    "a\r\nb",        "  a   b  ",
    "caf\xC3\xA9",   "caf\xE9",
    "\xE2\x82\xAC",  "&amp;#x41;",
    "x&#32;y",       "a&#xA0;b",
    "&#32;a",        "a&#x20;",
    "a&#32; b",      "&#9;a",
    "a&#10;",        "&#13;a",
    "&#xFEFF;a",     "a&#xFEFF;",
    "&#xE8;",        "&#xA4;",
};

// Each stands as the content of a group.
const char* const kContents[] = {
    "envelope<!-- c -->. This",
    "envelope <!-- c -->. This",
    "envelope<!-- c --> . This",
    "a<!-- c --><!-- d -->b",
    "a<?pi x?>b",
    "a <?pi x?> b",
    "<![CDATA[abc]]><![CDATA[def]]><![CDATA[ghi]]>",
    "<![CDATA[abc ]]><![CDATA[def]]>",
    "<![CDATA[ a ]]>",
    "<![CDATA[a]]>b",
    "a<![CDATA[b]]>",
    "a<![CDATA[]]>b",
    "a <![CDATA[  ]]> b",
    "a<![CDATA[ ]]>b",
    "a<!-- c --><SERVER Name=\"s\"/>b",
    "a<SERVER Name=\"s\"/><!-- c -->b",
    "<SERVER Name=\"s\">x<!-- c -->y</SERVER>",
    "<!-- c -->a<!-- d -->",
    "a\n  <!-- c -->\n  b",
    "<![CDATA[<a>&amp;]]>",
    "\xEF\xBB\xBFmark",
    "x <!-- c -->\xEF\xBB\xBFy",
    "<SERVER Name=\"s\"/>\xEF\xBB\xBF",
    "x\xEF\xBB\xBFy",
    "a<!-- c -->&#10;b",
    "a&#9;<!-- c -->b",
    "a<!-- c -->&#32;b",
    "<![CDATA[a]]>&#13;b",
    "<?p a>b?>",
    "a <?p x?y?> b",
    "<SERVER Name=\"s\"/>&#32;&#10;",
};

std::string cloud(const std::string& attributes, const std::string& content) {
  return "<NQ_CLOUD>\n  <SERVER_GROUP Name=\"a\"" + attributes + ">" + content +
         "</SERVER_GROUP>\n  <SERVER_GROUP Name=\"b\"/>\n" + "</NQ_CLOUD>\n";
}

// The cases made with `prolog` before the configuration.
std::vector<Fixture> generated(const std::string& prolog) {
  std::vector<Fixture> all;
  for (const char* value : kValues) {
    all.push_back({"N=" + std::string(value), "a",
                   prolog + cloud(std::string(" N=\"") + value + "\"", "")});
    all.push_back(
        {"text " + std::string(value), "a", prolog + cloud("", value)});
  }
  for (const char* content : kContents) {
    all.push_back(
        {"content " + std::string(content), "a", prolog + cloud("", content)});
  }
  // Several top-level elements, as the configuration allows.
  all.push_back({"two roots", "b",
                 prolog + cloud(" N=\"1\"", "x") +
                     "<NQ_CLOUD><SERVER_GROUP Name=\"b\" Default=\"1\">y z"
                     "</SERVER_GROUP></NQ_CLOUD>\n<!-- after -->\n"});
  return all;
}

// Runs the utility on `fixture` and checks the save with the strict reader;
// counts what it saw.
void expect_kept(const Fixture& fixture, const TempFolder& temp, int* saved) {
  const std::string path = temp.write("cloud.xml", fixture.bytes);
  const RunResult run = run_velmora({path, fixture.name});
  const std::string after = read_file(path);
  if (run.status != 0) {
    EXPECT_EQ(after, fixture.bytes) << fixture.label;
    return;
  }
  ++*saved;
  std::string detail;
  const StrictVerdict verdict =
      compare_strictly(fixture.bytes, after, kGroups, &detail);
  EXPECT_NE(verdict, StrictVerdict::kDiffers) << fixture.label << "\n"
                                              << detail;
}

TEST(StrictReader, EverySaveOfAFixtureSaysWhatTheFileSaid) {
  const TempFolder temp;
  int saved = 0;
  for (const Fixture& fixture : fixtures()) expect_kept(fixture, temp, &saved);
  // The seeds are there to be saved: none of them missing makes this pass.
  EXPECT_GT(saved, 3);
}

class GeneratedCases : public ::testing::TestWithParam<Prolog> {};

TEST_P(GeneratedCases, EverySaveSaysWhatTheFileSaid) {
  const TempFolder temp;
  int saved = 0;
  for (const Fixture& fixture : generated(GetParam().bytes)) {
    expect_kept(fixture, temp, &saved);
  }
  EXPECT_GT(saved, 10);
}

INSTANTIATE_TEST_SUITE_P(EachProlog, GeneratedCases,
                         ::testing::ValuesIn(kPrologs),
                         [](const ::testing::TestParamInfo<Prolog>& info) {
                           return std::string(info.param.name);
                         });

// A number from the environment, for a longer run by hand; `fallback`
// without it.
std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10)
                                            : fallback;
}

bool equal_any_case(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

bool begins_any_case(const std::string& a, const char* prefix) {
  const std::size_t length = std::char_traits<char>::length(prefix);
  return a.size() >= length && equal_any_case(a.substr(0, length), prefix);
}

// What made a configuration whose save broke the promise, by the forms
// known to do so.
std::string cause_of(const GeneratedConfig& config) {
  const bool utf8 = equal_any_case(config.encoding, "UTF-8");
  if (config.mark && !config.encoding.empty() && !utf8) {
    return "a byte-order mark against a declaration of another encoding";
  }
  if (!utf8 && (begins_any_case(config.encoding, "UTF-8") ||
                begins_any_case(config.encoding, "UTF8"))) {
    return "an encoding name TinyXML takes for UTF-8 by its first letters";
  }
  if (config.instruction_holds_gt) return "an instruction whose data holds >";
  return "another cause";
}

std::string change_name(ValueChange change) {
  switch (change) {
    case ValueChange::kNone:
      return "none";
    case ValueChange::kReference:
      return "a reference";
    case ValueChange::kEntity:
      return "an entity";
    case ValueChange::kBreakInValue:
      return "a break in a value";
    case ValueChange::kTextSplit:
      return "a text split at a seam";
    case ValueChange::kMarkAsBlank:
      return "U+FEFF where a text begins";
    default:
      // A rule this list does not know yet, by its number.
      return "value rule " + std::to_string(static_cast<int>(change));
  }
}

// The rule that refused the file at `path` with `status`, as the loader
// and its scan tell it.
std::string refusal_rule(const std::string& path, int status) {
  const std::string code = std::to_string(status) + ": ";
  TiXmlDocument document;
  switch (load_document(document, path.c_str())) {
    case LoadOutcome::kLoaded:
      return code + (status == 5 ? "the print does not read back"
                                 : "the check or the update");
    case LoadOutcome::kNotRegularFile:
    case LoadOutcome::kUnreadable:
      return code + "unreadable";
    case LoadOutcome::kTooDeep:
    case LoadOutcome::kTooWide:
      return code + "too deep or too wide";
    case LoadOutcome::kNotXml:
      return code + "not XML to TinyXML";
    case LoadOutcome::kDropsContent:
      return code + "content TinyXML drops";
    case LoadOutcome::kChangesValue:
      break;
    default:
      return code + "another outcome of the loader";
  }
  std::string text = read_file(path);
  text.resize(normalize_line_ends(&text[0]));
  text.append(1 + kTextPadding, '\0');
  return code + change_name(scan_text(text.c_str(), kNestingLimit).change);
}

struct Tally {
  int cases = 0;
  int saved = 0;
  // Saved with 0 from a file that the strict reader reads: the cases that
  // hold the save to something.
  int saved_and_read = 0;
  int refused = 0;
  std::map<std::string, int> failures;
  std::map<std::string, std::vector<std::string>> examples;
  std::map<std::string, int> refusals;
  // Where the save would have kept every value, and the first seed of one.
  std::map<std::string, int> over_refusals;
  std::map<std::string, std::uint64_t> first_over_refusal;
  // Where it would have said the same to a strict reader, but TinyXML
  // would read it otherwise.
  std::map<std::string, int> strict_only;
};

int count_of(const std::map<std::string, int>& counts, const std::string& key) {
  const auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

std::string report(const Tally& tally) {
  std::ostringstream out;
  out << tally.cases << " generated cases: " << tally.saved << " saved ("
      << tally.saved_and_read << " of them read by the strict reader), "
      << tally.refused << " refused\n";
  int failures = 0;
  for (const auto& [cause, count] : tally.failures) failures += count;
  out << failures << " saves that broke the promise\n";
  for (const auto& [cause, count] : tally.failures) {
    out << "  " << count << "  " << cause << "\n";
    for (const std::string& example : tally.examples.at(cause)) {
      out << "      " << example << "\n";
    }
  }
  out << "refusals by rule; of them, where the save would keep every "
         "value / would keep them for a strict reader only:\n";
  for (const auto& [rule, count] : tally.refusals) {
    out << "  " << count << "  " << count_of(tally.over_refusals, rule) << " / "
        << count_of(tally.strict_only, rule) << "  " << rule;
    const auto first = tally.first_over_refusal.find(rule);
    if (first != tally.first_over_refusal.end()) {
      out << " (seed " << first->second << ")";
    }
    out << "\n";
  }
  return out.str();
}

// Configurations made from a grammar (testing/xml_generator.h), each run
// through the built binary: a save with 0 is held to TinyXML's own save and
// to a strict reader, a refusal to the file left as it was. Refusals where
// the save would have kept every value are counted by rule and reported,
// not failed. VELMORA_GRAMMAR_CASES and VELMORA_GRAMMAR_SEED choose a
// longer run, or another stretch of seeds.
TEST(GrammarCases, EverySaveIsTinyXmlsOwnAndSaysWhatTheFileSaid) {
  // A sanitized run of the binary costs some 36 ms, mostly in the system:
  // a third of the cases keep the suite's time.
  const std::uint64_t cases =
      setting("VELMORA_GRAMMAR_CASES", built_with_sanitizers() ? 1000 : 3000);
  const std::uint64_t first = setting("VELMORA_GRAMMAR_SEED", 0);
  const TempFolder temp;
  const std::string path = temp.file("cloud.xml");
  Tally tally;
  for (std::uint64_t seed = first; seed < first + cases; ++seed) {
    const GeneratedConfig config = generate_config(seed);
    write_file(path, config.bytes);
    const SaveProperty property(config.bytes, config.group);
    const RunResult run = run_velmora({path, config.group});
    const std::string fault = property.fault(run.status, read_file(path));
    ++tally.cases;
    if (run.status == 0) {
      ++tally.saved;
      if (property.strictly_readable()) ++tally.saved_and_read;
    } else {
      ++tally.refused;
      const std::string rule = refusal_rule(path, run.status);
      ++tally.refusals[rule];
      switch (property.plain_save()) {
        case SaveProperty::PlainSave::kKeeps:
          if (++tally.over_refusals[rule] == 1) {
            tally.first_over_refusal[rule] = seed;
          }
          break;
        case SaveProperty::PlainSave::kKeptForStrictReadersOnly:
          ++tally.strict_only[rule];
          break;
        case SaveProperty::PlainSave::kChanges:
          break;
      }
    }
    if (fault.empty()) continue;
    const std::string cause = cause_of(config);
    std::vector<std::string>& examples = tally.examples[cause];
    if (++tally.failures[cause] <= 3) {
      std::string line = "seed " + std::to_string(seed) + ": ";
      for (char c : fault.substr(0, 240)) line += c == '\n' ? '|' : c;
      examples.push_back(line);
    }
  }
  const std::string summary = report(tally);
  std::cout << summary;
  RecordProperty("saved", tally.saved);
  RecordProperty("refused", tally.refused);
  EXPECT_TRUE(tally.failures.empty()) << summary;
  // Most cases hold a save to something.
  EXPECT_GT(tally.saved_and_read, tally.cases / 4) << summary;
}

// The reader itself: what it tells apart and what it takes as the same.
TEST(StrictReader, ComparesValuesTextsAndElementsButNotTheGroupsDefault) {
  struct Case {
    const char* label;
    std::string before;
    std::string after;
    StrictVerdict verdict;
  };
  const Case cases[] = {
      {"the same", "<a x='1'>t</a>", "<a x=\"1\">t</a>", StrictVerdict::kSame},
      {"a value", "<a x='1'/>", "<a x='2'/>", StrictVerdict::kDiffers},
      {"an attribute more", "<a/>", "<a x='1'/>", StrictVerdict::kDiffers},
      {"an element's name", "<a/>", "<b/>", StrictVerdict::kDiffers},
      {"a text", "<a>t</a>", "<a>u</a>", StrictVerdict::kDiffers},
      {"blanks folded", "<a>  t \n u </a>", "<a>t u</a>", StrictVerdict::kSame},
      {"a blank inserted", "<a>t<!--c-->u</a>", "<a>t\n<!--c-->\nu</a>",
       StrictVerdict::kDiffers},
      {"a text joined across a comment", "<a>t<!--c-->u</a>",
       "<a>t<!--c--><![CDATA[u]]></a>", StrictVerdict::kSame},
      {"a comment dropped", "<a>t<!--c-->u</a>", "<a>tu</a>",
       StrictVerdict::kDiffers},
      {"an instruction that swallows the next", "<a><?p x?>t<?q y?></a>",
       "<a><?p x?&gt;t<?q y?></a>", StrictVerdict::kDiffers},
      {"CDATA as text", "<a><![CDATA[<]]></a>", "<a>&lt;</a>",
       StrictVerdict::kSame},
      {"texts apart at an element", "<a>t<b/>u</a>", "<a>tu<b/></a>",
       StrictVerdict::kDiffers},
      {"the groups' Default", "<NQ_CLOUD><SERVER_GROUP Name='a'/></NQ_CLOUD>",
       "<NQ_CLOUD><SERVER_GROUP Name='a' Default='1'/></NQ_CLOUD>",
       StrictVerdict::kSame},
      {"a Default deeper down",
       "<NQ_CLOUD><x><SERVER_GROUP Name='a'/></x></NQ_CLOUD>",
       "<NQ_CLOUD><x><SERVER_GROUP Name='a' Default='1'/></x></NQ_CLOUD>",
       StrictVerdict::kDiffers},
      {"a second top-level element", "<a/><b x='1'/>", "<a/><b x='2'/>",
       StrictVerdict::kDiffers},
      {"a second top-level element the same", "<a/>\n<b x='1'/><!--c-->",
       "<a/><b x=\"1\"/>\n<!--c-->", StrictVerdict::kSame},
      {"a single-byte encoding through iconv",
       "<?xml version='1.0' encoding='windows-1252'?><a>\x80</a>",
       "<a>\xE2\x82\xAC</a>", StrictVerdict::kSame},
      {"a byte past ASCII against its reference in another encoding",
       "<?xml version='1.0' encoding='ISO-8859-15'?><a>\xA4</a>",
       "<a>&#x20AC;</a>", StrictVerdict::kSame},
      {"a name read loosely",
       "<?xml version='1.0' encoding='latin-1'?><a>caf&#xE9;</a>",
       "<?xml version='1.0' encoding='latin-1'?><a>caf\xE9</a>",
       StrictVerdict::kSame},
      {"a name of a multi-byte encoding that expat does not know, ASCII alone",
       "<?xml version='1.0' encoding='UTF8'?><a>caf&#xE9;</a>",
       "<?xml version='1.0' encoding='UTF8'?><a>caf\xC3\xA9</a>",
       StrictVerdict::kDiffers},
      {"a declaration's encoding over a mark, in a second element too",
       "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a/>"
       "<b>&#xE9;</b>",
       "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a/>"
       "<b>\xC3\xA9</b>",
       StrictVerdict::kDiffers},
      {"a saved file that no longer reads", "<a>caf&#xE9;</a>",
       "<a>caf\xE9</a>", StrictVerdict::kDiffers},
      {"only the saved file reads", "<a x=1/>", "<a x=\"1\"/>",
       StrictVerdict::kReadAfterOnly},
      {"neither reads", "<a>&#0;</a>", "<a>&#x00;</a>",
       StrictVerdict::kReadNeither},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_strictly(c.before, c.after, kGroups), c.verdict)
        << c.label;
  }
}

}  // namespace
}  // namespace velmora
