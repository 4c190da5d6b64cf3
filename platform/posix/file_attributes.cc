// SPDX-License-Identifier: MIT
#include "platform/posix/file_attributes.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

#include <cerrno>

namespace velmora {
namespace {

// Flags that say how a file is kept, which a new file can take from its
// owner. Immutable and append-only are left out: a file that has them
// cannot be written at all.
constexpr int kKeptFlags =
    FS_NOATIME_FL | FS_NODUMP_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL |
    FS_SECRM_FL | FS_UNRM_FL | FS_NOCOW_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL;

// The flags of XFS's own that say where and how a file's blocks are kept,
// which a new file can take before it has any.
constexpr unsigned kKeptExtendedFlags =
    FS_XFLAG_REALTIME | FS_XFLAG_EXTSIZE | FS_XFLAG_NODEFRAG |
    FS_XFLAG_FILESTREAM | FS_XFLAG_DAX | FS_XFLAG_COWEXTSIZE;

bool no_such_thing_here(int error) {
  return error == ENOTTY || error == ENOTSUP || error == EINVAL ||
         error == ENOSYS;
}

constexpr const char* kCapability = "security.capability";

}  // namespace

bool copy_inode_flags(int from, int to) {
  int original = 0;
  if (ioctl(from, FS_IOC_GETFLAGS, &original) != 0) {
    return no_such_thing_here(errno);
  }
  int made = 0;
  if (ioctl(to, FS_IOC_GETFLAGS, &made) != 0) {
    return (original & kKeptFlags) == 0;
  }
  int wanted = (made & ~kKeptFlags) | (original & kKeptFlags);
  return wanted == made || ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0;
}

bool copy_extended_flags(int from, int to) {
  fsxattr original{};
  if (ioctl(from, FS_IOC_FSGETXATTR, &original) != 0) {
    return no_such_thing_here(errno);
  }
  fsxattr made{};
  if (ioctl(to, FS_IOC_FSGETXATTR, &made) != 0) return false;
  fsxattr wanted = made;
  wanted.fsx_xflags = (made.fsx_xflags & ~kKeptExtendedFlags) |
                      (original.fsx_xflags & kKeptExtendedFlags);
  wanted.fsx_projid = original.fsx_projid;
  wanted.fsx_extsize =
      (original.fsx_xflags & FS_XFLAG_EXTSIZE) != 0 ? original.fsx_extsize : 0;
  wanted.fsx_cowextsize = (original.fsx_xflags & FS_XFLAG_COWEXTSIZE) != 0
                              ? original.fsx_cowextsize
                              : 0;
  if (wanted.fsx_xflags == made.fsx_xflags &&
      wanted.fsx_projid == made.fsx_projid &&
      wanted.fsx_extsize == made.fsx_extsize &&
      wanted.fsx_cowextsize == made.fsx_cowextsize) {
    return true;
  }
  // Refused inside a user namespace for another project.
  return ioctl(to, FS_IOC_FSSETXATTR, &wanted) == 0;
}

bool copy_attributes(int from, const char* from_name, int to,
                     const char* to_name) {
  // Without a context the libraries print nothing. The list goes after the
  // other attributes, as it also sets the mode.
  return attr_copy_fd(from_name, from, to_name, to, nullptr, nullptr) == 0 &&
         perm_copy_fd(from_name, from, to_name, to, nullptr) == 0;
}

bool KeptCapability::read(int fd) {
  size_ = 0;
  const ssize_t got = fgetxattr(fd, kCapability, value_, sizeof value_);
  if (got < 0) return errno == ENODATA || no_such_thing_here(errno);
  size_ = static_cast<std::size_t>(got);
  // Setting it to what it is tells whether it could be set after a write.
  return fsetxattr(fd, kCapability, value_, size_, XATTR_REPLACE) == 0;
}

void KeptCapability::restore(int fd) const {
  if (size_ == 0) return;
  if (fgetxattr(fd, kCapability, nullptr, 0) < 0 && errno == ENODATA) {
    fsetxattr(fd, kCapability, value_, size_, 0);
  }
}

}  // namespace velmora
