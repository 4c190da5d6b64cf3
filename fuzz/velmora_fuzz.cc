// SPDX-License-Identifier: MIT
// libFuzzer target: the input is a group name, a line end, and the bytes of a
// configuration file; or an empty name, a line end, and the choices of the
// configuration generator (testing/xml_generator.h), which then makes the
// file and names its group. It runs the path of the front end (the check,
// then the update when the check passes) on a real file and asserts what
// users rely on, checks the model of its reading against the tree that
// TinyXML builds, and holds every save to TinyXML's own save of the marked
// tree and to a strict XML reader, as the tests do (testing/save_property.h).

#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/group_name_check.h"
#include "config/group_registry.h"
#include "testing/save_property.h"
#include "testing/xml_generator.h"
#include "testing/xml_shapes.h"
#include "update/default_group.h"
#include "xml/document_loader.h"
#include "xml/document_print.h"
#include "xml/tinyxml_scan.h"

namespace velmora {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

const std::string& work_file() {
  static const std::string path = [] {
    // tmpfs, where it exists, makes the syncs of each save cheap.
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    folder += "/velmora-fuzz-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) fail("no work folder");
    static std::string made;
    made = folder;
    std::atexit([] {
      unlink((made + "/cloud.xml").c_str());
      rmdir(made.c_str());
    });
    return folder + "/cloud.xml";
  }();
  return path;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.good()) fail("cannot write the work file");
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int element_count(const TiXmlNode* top) {
  int count = 0;
  std::vector<const TiXmlNode*> pending{top};
  while (!pending.empty()) {
    const TiXmlNode* node = pending.back();
    pending.pop_back();
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
         child = child->NextSibling()) {
      if (child->ToElement() == nullptr) continue;
      ++count;
      pending.push_back(child);
    }
  }
  return count;
}

// The scan never counts less than the parser reaches, and counts exactly
// that when the parse succeeds.
void check_tinyxml_scan(const std::string& config) {
  const std::string text =
      std::string(config.c_str()) + std::string(1 + kTextPadding, '\0');
  const TextScan scan = scan_text(text.c_str(), kNestingLimit);
  // Too deep to parse safely, or too wide for the scan to go on.
  if (scan.depth > kNestingLimit || scan.widest > kAttributeLimit) return;
  const int depth = scan.depth;
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  const int built = tree_depth(&document);
  if (depth < built) fail("the scan counted less than the parser reached");
  if (!document.Error() && depth != built)
    fail("the scan missed a successful parse");
}

// A tree that the print check calls plain reads back as it is, every node,
// text and value included: the save then leaves reading its print again
// out, the scan of its shape too.
void check_plain_claim(const std::string& config) {
  // As the loader reads it: line ends as LF.
  std::string text = config.c_str();
  text.resize(normalize_line_ends(&text[0]));
  text.append(1 + kTextPadding, '\0');
  const TextScan read = scan_text(text.c_str(), kNestingLimit);
  if (read.depth > kNestingLimit || read.widest > kAttributeLimit) return;
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  if (document.Error() || !digest_of(document).plain) return;
  DocumentPrint print;
  if (!print.make(document, text.size())) fail("no print");
  if (!reads_back_as(print.data(), print.size(), full_digest_of(document))) {
    fail("a plain tree whose print does not read back as it is");
  }
}

void check_run(const std::string& name, const std::string& config) {
  const std::string& path = work_file();
  write_bytes(path, config);

  // Read as the utility reads it, line ends and all.
  TiXmlDocument before;
  const LoadOutcome loaded = load_document(before, path.c_str());
  const SaveProperty property(config, name);

  GroupRegistry registry;
  ResultCode result = check_group_name_in(registry, path.c_str(), name.c_str());
  if (result == kResultOk) {
    result = zeph_set_xml_default_group_name(path.c_str(), name.c_str());
  }
  if (result != 0 && result != 2 && result != 3 && result != 5) {
    fail("a result outside 0, 2, 3 and 5");
  }
  const std::string fault = property.fault(result, read_bytes(path));
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    fail("a run broke its promise");
  }
  if (result != kResultOk) return;

  TiXmlDocument saved(path.c_str());
  if (load_document(saved, path.c_str()) != LoadOutcome::kLoaded) {
    fail("the saved file does not load again");
  }
  if (loaded != LoadOutcome::kLoaded)
    fail("success on a file that does not load");
  if (element_count(&before) != element_count(&saved)) {
    fail("the saved file holds other elements");
  }
  const TiXmlNode* root = saved.FirstChild(kRootElement);
  if (root == nullptr) fail("the saved file has no root");
  bool chosen_seen = false;
  for (const TiXmlNode* node = root->FirstChild(kGroupElement); node != nullptr;
       node = node->NextSibling(kGroupElement)) {
    const TiXmlElement* group = node->ToElement();
    if (group == nullptr) continue;
    const char* group_name = group->Attribute(kNameAttribute);
    const char* mark = group->Attribute(kDefaultAttribute);
    const bool chosen = group_name != nullptr && name == group_name;
    chosen_seen = chosen_seen || chosen;
    if (mark == nullptr || std::strcmp(mark, chosen ? "1" : "0") != 0) {
      fail("Default is not 1 exactly on the groups of the name");
    }
  }
  if (!chosen_seen) fail("success without a group of the name");
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string::npos) return 0;
  std::string name = input.substr(0, line_end);
  std::string config = input.substr(line_end + 1);
  if (name.empty()) {
    // The command line carries no empty name: the generator's choices.
    velmora::ByteChoices choices(config.data(), config.size());
    velmora::GeneratedConfig generated = velmora::generate_config(choices);
    name = generated.group;
    config = std::move(generated.bytes);
  }
  // Nor a zero byte.
  if (name.find('\0') != std::string::npos) return 0;

  velmora::check_tinyxml_scan(config);
  velmora::check_plain_claim(config);
  velmora::check_run(name, config);
  return 0;
}
