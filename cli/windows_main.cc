// SPDX-License-Identifier: MIT
// The Windows entry point: the arguments come as UTF-16, whatever the
// console's code page, and go on as UTF-8, the form every layer takes.
#include <string>
#include <vector>

#include "cli/front_end.h"
#include "platform/process.h"
#include "platform/windows/wide_text.h"
#include "xml/tree_limits.h"

int wmain(int argc, wchar_t** argv) {
  velmora::prepare_process(velmora::kStackForNestingLimit);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  // Only the path and the name are used, and so need to be taken exactly.
  // One that cannot be is not empty, and stands as U+FFFD, never opened or
  // matched.
  bool exact = true;
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(velmora::narrow(argv[i]));
    if (arguments.back().empty() && *argv[i] != L'\0') {
      arguments.back() = "\xEF\xBF\xBD";
      if (i == 1 || i == 2) exact = false;
    }
  }
  std::vector<char*> utf8;
  utf8.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) utf8.push_back(&argument[0]);
  utf8.push_back(nullptr);
  return velmora::run_utility(argc, utf8.data(), exact);
}
