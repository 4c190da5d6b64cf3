// SPDX-License-Identifier: MIT
// The Windows entry point of both programs: the arguments come as UTF-16,
// whatever the console's code page, and go on as UTF-8, the form every
// layer takes.
#include <string>
#include <vector>

#include "cli/entry.h"
#include "platform/process.h"
#include "platform/windows/wide_text.h"
#include "xml/tree_limits.h"

int wmain(int argc, wchar_t** argv) {
  velmora::prepare_process(velmora::kStackForNestingLimit);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  // One that cannot be taken exactly is not empty, and stands as U+FFFD,
  // never opened or matched.
  std::vector<bool> exact(static_cast<std::size_t>(argc), true);
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(velmora::narrow(argv[i]));
    if (arguments.back().empty() && *argv[i] != L'\0') {
      arguments.back() = "\xEF\xBF\xBD";
      exact[static_cast<std::size_t>(i)] = false;
    }
  }
  std::vector<char*> utf8;
  utf8.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) utf8.push_back(&argument[0]);
  utf8.push_back(nullptr);
  return velmora::run_entry(argc, utf8.data(), exact);
}
