// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_POSIX_FILE_ATTRIBUTES_H_
#define VELMORA_PLATFORM_POSIX_FILE_ATTRIBUTES_H_

// What makes a file what it is beside its bytes, mode and owner, carried
// over to the new file that replaces it; part of the POSIX half of the
// platform layer.

#include <sys/types.h>

#include <cstddef>

namespace velmora {

/// Gives `to`, a new empty file, the inode flags of `from` that say how a
/// file is kept (no access times, no dump, synchronous, compressed, no
/// copy on write, ...), and drops those it took from its directory that `from`
/// lacks. True when there is nothing to give, also where the file system
/// has no such flags.
bool copy_inode_flags(int from, int to);

/// Gives `to`, a new empty file, the project ID of `from` and the extended
/// flags of XFS's own that say where its blocks go (real-time, extent size
/// hints, file streams, DAX), dropping those it took from its directory. True
/// when there is nothing to give, also where the file system has neither;
/// false when they could not be given (another project inside a user
/// namespace).
bool copy_extended_flags(int from, int to);

/// Gives `to` the access control list of `from` (dropping one that it took
/// from its directory's default) and every extended attribute of `from` that
/// /etc/xattr.conf does not leave out. False when any of them could not be
/// set; the names are for the libraries' messages only, which are not
/// printed.
bool copy_attributes(int from, const char* from_name, int to,
                     const char* to_name);

/// A file capability, which every write to a file clears: read before a
/// rewrite in place, set again after it.
class KeptCapability {
 public:
  /// Reads the capability of `fd`. False when it has one that this process
  /// could not set again (which is tried at once), or it cannot be read.
  bool read(int fd);
  /// Sets it again on `fd` when a write cleared it.
  void restore(int fd) const;

 private:
  unsigned char value_[64] = {};
  std::size_t size_ = 0;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_POSIX_FILE_ATTRIBUTES_H_
