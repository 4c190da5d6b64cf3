// SPDX-License-Identifier: MIT
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora {

#ifdef _WIN32

// Paths are UTF-8 here, as the utility takes them.
namespace {
// Makes a scratch folder for a test and works with files by path, with one set of definitions for
// Windows and another for POSIX. When the constructor cannot make the folder, it records a test
// failure and leaves path_ empty, which the destructor takes as nothing to remove. The members
// write and names pass through to the free functions. Of these, write_file and read_file record a
// gtest failure and go on, while make_folder returns false and folder_names an empty list.
std::filesystem::path native(const std::string& path) {
  return std::filesystem::u8path(path);
}
}  // namespace

TempFolder::TempFolder() {
  std::error_code error;
  const std::filesystem::path base =
      std::filesystem::temp_directory_path(error);
  // Shared by all folders of the process, so two made within one tick of GetTickCount64 still get
  // different names.
  static unsigned counter = 0;
  // create_directory gives false without an error when the folder already exists, and the loop
  // then tries the next number; a real error, from temp_directory_path too, ends it.
  for (int attempt = 0; attempt < 100 && !error; ++attempt) {
    const std::filesystem::path folder =
        base /
        ("velmora-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64()) + "-" + std::to_string(++counter));
    if (std::filesystem::create_directory(folder, error)) {
      path_ = folder.u8string();
      return;
    }
  }
  ADD_FAILURE() << "cannot make a temporary folder";
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  // A case may leave a file read-only; it goes too.
  std::error_code error;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(native(path_), error)) {
    SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // The error_code form reports a failed removal without throwing out of the destructor. It sets
  // `error` anew, so a failed walk above does not count by itself.
  std::filesystem::remove_all(native(path_), error);
  if (error) ADD_FAILURE() << "cannot remove " << path_;
}

std::string TempFolder::file(const std::string& name) const {
  return path_ + "\\" + name;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing flushes what is still buffered, so a write that fails only then shows in good() below.
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::string> folder_names(const std::string& path) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(native(path), error)) {
    found.push_back(entry.path().filename().u8string());
  }
  // The iterator gives the names in no fixed order; sorting lets a test compare the whole list.
  std::sort(found.begin(), found.end());
  return found;
}

std::string read_file(const std::string& path) {
  std::ifstream in(native(path), std::ios::binary);
  // EXPECT_TRUE does not stop the test, so a file that cannot be opened comes back as an empty
  // string.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

#else

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. With TMPDIR=/var/tmp the pattern is
  // /var/tmp/velmora-test-XXXXXX, and mkdtemp writes the real name over the six X in place.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
      "/velmora-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder";
    return;
  }
  path_ = pattern;
  // mkdtemp gives access to the owner alone; chmod, unlike mkdir, is not narrowed by the umask.
  chmod(path_.c_str(), 0777);
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  const std::string command = "rm -rf '" + path_ + "'";
  // With -f, a folder that a test has already removed is no failure.
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
}

std::string TempFolder::file(const std::string& name) const {
  return path_ + "/" + name;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::string> folder_names(const std::string& path) {
  std::vector<std::string> found;
  struct Closer {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  const std::unique_ptr<DIR, Closer> dir(opendir(path.c_str()));
  // A folder that cannot be opened looks the same to the caller as an empty one.
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    // readdir lists these two entries, which directory_iterator on Windows leaves out by itself.
    if (name != "." && name != "..") found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

#endif

std::string TempFolder::write(const std::string& name,
                              const std::string& bytes) const {
  std::string target = file(name);
  write_file(target, bytes);
  return target;
}

std::vector<std::string> TempFolder::names() const {
  return folder_names(path_);
}

bool make_folder(const std::string& path) {
#ifdef _WIN32
  std::error_code error;
  // A folder that already exists gives false, as it does with mkdir below.
  return std::filesystem::create_directory(native(path), error);
#else
  return mkdir(path.c_str(), 0777) == 0;
#endif
}

}  // namespace velmora
