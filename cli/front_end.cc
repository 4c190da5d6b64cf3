// SPDX-License-Identifier: MIT
#include "cli/front_end.h"

#include <cstdio>

#include "config/group_registry.h"
#include "platform/file_lock.h"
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
  KeptParse first;
  KeptParse* kept = &first;
  ResultCode checked = first.check(process_registry(), path, name);
  KeptParse again;
  GroupRegistry fresh;  // the first read's groups are not the file's
  if (checked != kResultOk) {
    // What the check refused may be a file that another run is saving, or
    // whose save was cut short since the repair looked: it is read again
    // once that run is done, and what it left put right, before the check
    // decides. Whoever keeps the lock past the wait leaves the verdict as
    // it was.
    FileLock lock;
    if (lock.acquire(path) == LockOutcome::kHeld) {
      repair_interrupted_save(path);
      checked = again.check(fresh, path, name);
      kept = &again;
    }
  }
  if (checked != kResultOk) {
    std::printf("check_group_name return code=%d\n", checked);
    return checked;
  }
  const ResultCode updated = set_default_group(path, name, kept);
  if (updated != kResultOk) {
    std::printf("zeph_set_xml_default_group_name return code=%d\n", updated);
    return updated;
  }
  return kResultOk;
}

}  // namespace velmora
