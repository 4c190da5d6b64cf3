// SPDX-License-Identifier: MIT
#include "platform/posix/save_facts.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <stdio.h>  // NOLINT(modernize-deprecated-headers)
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace velmora {
namespace {

// Whether `group` is this process's group or one of its supplementary ones.
bool in_group(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return std::find(groups.begin(), groups.begin() + std::max(got, 0), group) !=
         groups.begin() + std::max(got, 0);
}

// Whether this process has `capability` over the file of `info`: the
// kernel counts CAP_FSETID, CAP_FOWNER and CAP_CHOWN only where the
// process's user namespace maps both the file's owner and its group.
bool capable_over(const struct stat& info, int capability) {
  return has_capability(capability) &&
         namespace_maps("/proc/self/uid_map", info.st_uid) &&
         namespace_maps("/proc/self/gid_map", info.st_gid);
}

// The names of the extended attributes of `fd`, each ended by a zero
// byte; empty where there are none or they cannot be listed.
std::string attribute_names(int fd) {
  for (int round = 0; round < 4; ++round) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size <= 0) return {};
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno != ERANGE) return {};
  }
  return {};
}

bool has_prefix(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Whether a new file made by this process in `directory` could be given
// the owner and group of `info`: only with CAP_CHOWN over it, or, for the
// group alone, by its owner who is of that group.
bool owner_can_be_kept(const struct stat& info, int directory) {
  struct stat folder {};
  const uid_t uid = geteuid();
  const gid_t gid = fstat(directory, &folder) == 0 && (folder.st_mode & S_ISGID)
                        ? folder.st_gid
                        : getegid();
  if (info.st_uid == uid && info.st_gid == gid) return true;
  if (capable_over(info, CAP_CHOWN)) return true;
  return info.st_uid == uid && in_group(info.st_gid) &&
         namespace_maps("/proc/self/gid_map", info.st_gid);
}

}  // namespace

// Whether the file or directory open at `fd` has the append-only flag: names
// may be added to such a directory but none taken away, and such a file only
// grows.
bool is_append_only(int fd) {
  struct statx attributes {};
  return statx(fd, "", AT_EMPTY_PATH, STATX_MODE, &attributes) == 0 &&
         (attributes.stx_attributes_mask & STATX_ATTR_APPEND) != 0 &&
         (attributes.stx_attributes & STATX_ATTR_APPEND) != 0;
}

// Whether the file open at `fd` takes writes, asked without opening it for
// writing: a watcher of the file then sees no write where none is made.
// Its permissions, a read-only mount and the immutable flag are what the
// system checks; the append-only flag is asked for on its own.
bool takes_writes(int fd, bool may_open) {
  if (is_append_only(fd)) return false;
  if (faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOSYS && errno != EINVAL) return false;
  if (!may_open) return true;
  // A system that cannot say: open it for writing after all.
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const UniqueFd writable(
      open(self, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  return writable.valid();
}

// Whether this process has `capability` in its effective set.
bool has_capability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Whether the user namespace of this process maps `id`, as its file
// `map` (/proc/self/uid_map or gid_map) lists the ranges: "inside outside
// count" a line. Without the file, the system has no namespaces, and maps
// every id.
bool namespace_maps(const char* map, std::uint64_t id) {
  const std::unique_ptr<FILE, int (*)(FILE*)> lines(fopen(map, "re"), fclose);
  if (lines == nullptr) return errno == ENOENT;
  unsigned long long inside = 0;
  unsigned long long outside = 0;
  unsigned long long count = 0;
  while (fscanf(lines.get(), "%llu %llu %llu", &inside, &outside, &count) ==
         3) {
    if (id >= inside && id - inside < count) return true;
  }
  return false;
}

// Whether the set-id bits of a file of `info` are there after this process
// writes it: a write clears set-uid, and set-gid where the group may run it
// or the writer is not of the group, unless the writer has CAP_FSETID over
// it; only the owner, or CAP_FOWNER over it, may set them again, and a
// change of mode by one not of the file's group, without CAP_FSETID over
// it, drops set-gid without a word.
bool set_id_bits_kept(const struct stat& info) {
  const mode_t mode = info.st_mode;
  if ((mode & (S_ISUID | S_ISGID)) == 0 || capable_over(info, CAP_FSETID)) {
    return true;
  }
  // A group that the namespace does not map shows as the overflow group,
  // which an unmapped group of the run's own shows as too: not taken for
  // membership.
  const bool member = in_group(info.st_gid) &&
                      namespace_maps("/proc/self/gid_map", info.st_gid);
  const bool set_gid_cleared =
      (mode & S_ISGID) != 0 && ((mode & S_IXGRP) != 0 || !member);
  if ((mode & S_ISUID) == 0 && !set_gid_cleared) return true;
  if (geteuid() != info.st_uid && !capable_over(info, CAP_FOWNER)) {
    return false;
  }
  return !set_gid_cleared || member;
}

SaveFacts read_save_facts(int fd, const struct stat& info, int directory,
                          bool writable_too) {
  SaveFacts facts;
  facts.regular = S_ISREG(info.st_mode);
  if (writable_too) facts.takes_writes = takes_writes(fd, false);
  facts.links = static_cast<std::uint64_t>(info.st_nlink);
  facts.folder_append_only = is_append_only(directory);
  facts.folder_writable =
      faccessat(directory, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0 ||
      (errno != EACCES && errno != EPERM && errno != EROFS);
  facts.owner_kept = owner_can_be_kept(info, directory);
  // Names that only a privilege sets: the copy of them would be refused.
  const std::string names = attribute_names(fd);
  bool capability = false;
  for (const char* name = names.c_str(); name < names.c_str() + names.size();
       name += std::strlen(name) + 1) {
    if (std::strcmp(name, "security.capability") == 0) {
      capability = true;
      if (!has_capability(CAP_SETFCAP)) facts.attributes_kept = false;
    } else if (has_prefix(name, "trusted.") && !has_capability(CAP_SYS_ADMIN)) {
      facts.attributes_kept = false;
    }
  }
  // A file bind-mounted alone is a mount of its own: a rename over it is
  // refused.
  struct statx file {};
  struct statx folder {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &file) == 0 &&
      statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &folder) == 0 &&
      (file.stx_mask & STATX_MNT_ID) != 0 &&
      (folder.stx_mask & STATX_MNT_ID) != 0) {
    facts.same_mount = file.stx_mnt_id == folder.stx_mnt_id;
  }
  facts.set_id_kept = set_id_bits_kept(info);
  facts.capability_kept = !capability || has_capability(CAP_SETFCAP);
  return facts;
}

}  // namespace velmora
