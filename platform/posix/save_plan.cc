// SPDX-License-Identifier: MIT
#include "platform/save_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>   // NOLINT(modernize-deprecated-headers)
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/save_facts.h"
#include "platform/posix/unique_fd.h"

namespace velmora {
namespace {

// Whether the system lists a lock on the file of `info` that a process
// other than this one holds: /proc/locks gives "N: FLOCK ADVISORY WRITE
// PID MAJOR:MINOR:INODE ..." a line, the device in hexadecimal.
bool lock_listed(const struct stat& info) {
  const std::unique_ptr<FILE, int (*)(FILE*)> locks(fopen("/proc/locks", "re"),
                                                    fclose);
  if (locks == nullptr) return false;
  char line[256];
  while (fgets(line, sizeof line, locks.get()) != nullptr) {
    char kind[16] = {};
    long pid = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long inode = 0;
    // Lines of a blocked waiter begin "N: -> ".
    if (std::strstr(line, "->") != nullptr) continue;
    if (sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid,
               &major_number, &minor_number, &inode) != 5) {
      continue;
    }
    if (std::strcmp(kind, "FLOCK") == 0 && pid != getpid() &&
        major_number == major(info.st_dev) &&
        minor_number == minor(info.st_dev) &&
        inode == static_cast<unsigned long long>(info.st_ino)) {
      return true;
    }
  }
  return false;
}

// The folder of `path` and the name in it, as written.
void split(const char* path, std::string* folder, std::string* name) {
  const std::string text = path;
  const std::size_t slash = text.rfind('/');
  *folder = slash == std::string::npos ? "."
            : slash == 0               ? "/"
                                       : text.substr(0, slash);
  *name = slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

bool repair_may_fill_name() { return false; }

bool names_something(const char* path) {
  struct stat info {};
  return path != nullptr && *path != '\0' && stat(path, &info) == 0;
}

std::vector<std::string> files_left_beside(const char* path) {
  std::vector<std::string> names;
  if (path == nullptr || *path == '\0') return names;
  std::string folder;
  std::string name;
  split(path, &folder, &name);
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()),
                                                    closedir);
  if (listing == nullptr) return names;
  // A name too long to be kept whole is a digest after "#".
  const std::string own = ".velmora-" + name + "-";
  const std::string digest = ".velmora-#";
  while (const dirent* entry = readdir(listing.get())) {
    const std::string found = entry->d_name;
    if (found.compare(0, own.size(), own) == 0 ||
        found.compare(0, digest.size(), digest) == 0) {
      names.push_back(found);
    }
  }
  return names;
}

SavePlan plan_save(const char* path) {
  SavePlan plan;
  if (path == nullptr || *path == '\0') return plan;
  // No lease is broken or waited for: an open for reading meets only a
  // write lease, which a run would wait for; it then fails here at once.
  const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0) {
    plan.unreadable = errno == EACCES || errno == EWOULDBLOCK;
    return plan;
  }
  plan.opened = true;
  // The folder the save works in: that of the file the path resolves to.
  std::unique_ptr<char, void (*)(void*)> real(realpath(path, nullptr), free);
  std::string folder;
  std::string name;
  split(real != nullptr ? real.get() : path, &folder, &name);
  const UniqueFd directory(
      open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) {
    plan.facts.regular = S_ISREG(info.st_mode);
    plan.facts.takes_writes = takes_writes(fd.get(), false);
    plan.facts.links = static_cast<std::uint64_t>(info.st_nlink);
    plan.facts.set_id_kept = set_id_bits_kept(info);
  } else {
    plan.facts = read_save_facts(fd.get(), info, directory.get(), true);
  }
  plan.choice = choose_save(plan.facts);
  plan.lock_held = lock_listed(info);
  return plan;
}

}  // namespace velmora
