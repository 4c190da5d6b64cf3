// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_UNIQUE_FILE_H_
#define VELMORA_PLATFORM_COMMON_UNIQUE_FILE_H_

namespace velmora {

/// Owns an open file as a half of the platform layer names it (a
/// descriptor, a handle) and closes it at the end of its scope. `Close`
/// gives the type, the value that names no file, and the close:
///
///   struct Close {
///     using Value = int;
///     static Value none() { return -1; }
///     static bool close(Value file);  // true when it went through
///   };
template <typename Close>
class UniqueFile {
 public:
  using Value = typename Close::Value;

  UniqueFile() = default;
  explicit UniqueFile(Value file) : file_(file) {}
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;
  UniqueFile(UniqueFile&& other) noexcept : file_(other.release()) {}
  UniqueFile& operator=(UniqueFile&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFile() { reset(); }

  bool valid() const { return file_ != Close::none(); }
  Value get() const { return file_; }

  /// Gives up ownership without closing.
  Value release() {
    const Value file = file_;
    file_ = Close::none();
    return file;
  }

  /// Closes the file held, if any, and takes `file`.
  void reset(Value file = Close::none()) {
    if (valid()) Close::close(file_);
    file_ = file;
  }

  /// Closes now and tells whether the close went through; for a file whose
  /// last writes must be known to have gone in.
  bool close() {
    const Value file = release();
    return file == Close::none() || Close::close(file);
  }

 private:
  Value file_ = Close::none();
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_UNIQUE_FILE_H_
