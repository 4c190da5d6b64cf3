// SPDX-License-Identifier: MIT
#include "cli/front_end.h"

#include <cstdio>

#include "config/group_registry.h"
#include "platform/replace_file.h"
#include "update/default_group.h"
#include "update/kept_parse.h"

namespace velmora {
namespace {

// The same text whatever name the program was started under.
int print_usage() {
  std::fputs("velmora.exe cloud_config_filename set_default_group_name\n",
             stdout);
  return kResultRefused;
}

}  // namespace

int run_utility(int argc, char** argv, bool exact) {
  if (argc < 3) return print_usage();
  const char* path = argv[1];
  const char* name = argv[2];
  if (path == nullptr || *path == '\0' || name == nullptr || *name == '\0') {
    return print_usage();
  }
  // Another file's name, or another group's, must not stand in for it.
  if (!exact) {
    std::printf("check_group_name return code=%d\n", kResultRefused);
    return kResultRefused;
  }

  // Before the check, which would refuse it: a save cut short may have left
  // the name naming nothing, or a torn file, and files beside it.
  repair_interrupted_save(path);

  // The check's parse goes to the update, which takes it over while the
  // file still holds the same bytes.
  KeptParse kept;
  const ResultCode checked = kept.check(process_registry(), path, name);
  if (checked != kResultOk) {
    std::printf("check_group_name return code=%d\n", checked);
    return checked;
  }
  const ResultCode updated = set_default_group(path, name, &kept);
  if (updated != kResultOk) {
    std::printf("zeph_set_xml_default_group_name return code=%d\n", updated);
    return updated;
  }
  return kResultOk;
}

}  // namespace velmora
