// SPDX-License-Identifier: MIT
#ifndef VELMORA_TESTING_TEMP_FOLDER_H_
#define VELMORA_TESTING_TEMP_FOLDER_H_

#include <string>
#include <vector>

namespace velmora {

/// A fresh folder, removed with everything in it at the end of the scope.
/// It is open to every user, so that a case can run unprivileged.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& path() const { return path_; }
  /// The path of `name` inside the folder.
  std::string file(const std::string& name) const;
  /// Writes `bytes` to `name` and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;
  /// The names in the folder, sorted, without "." and "..".
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

/// Writes `bytes` to the file at `path`, made or truncated.
void write_file(const std::string& path, const std::string& bytes);

/// Makes the folder `path`; false when it cannot.
bool make_folder(const std::string& path);

/// The names in the folder at `path`, sorted, without "." and "..".
std::vector<std::string> folder_names(const std::string& path);

/// The bytes of the file at `path`; fails the test when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace velmora

#endif  // VELMORA_TESTING_TEMP_FOLDER_H_
