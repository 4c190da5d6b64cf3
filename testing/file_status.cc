// SPDX-License-Identifier: MIT
#include "testing/file_status.h"

#include <gtest/gtest.h>

namespace velmora {

// Wraps stat and lstat for tests: a failed call becomes a non-fatal test failure naming the path,
// and the zeroed struct is returned.
struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

struct stat lstat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

ino_t inode_of(const std::string& path) { return stat_of(path).st_ino; }

}  // namespace velmora
