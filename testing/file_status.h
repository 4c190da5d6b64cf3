// SPDX-License-Identifier: MIT
#ifndef VELMORA_TESTING_FILE_STATUS_H_
#define VELMORA_TESTING_FILE_STATUS_H_

// What the system tells of a file, for the POSIX tests; each fails the test
// when the file cannot be looked at.

#include <sys/stat.h>

#include <string>

namespace velmora {

/// The status of the file at `path`, links followed.
struct stat stat_of(const std::string& path);

/// The status of what `path` names itself: a link, not its target.
struct stat lstat_of(const std::string& path);

/// The inode of the file at `path`, links followed.
ino_t inode_of(const std::string& path);

}  // namespace velmora

#endif  // VELMORA_TESTING_FILE_STATUS_H_
