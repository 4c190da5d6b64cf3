#ifndef VELMORA_UPDATE_UNIQUE_STREAM_H_
#define VELMORA_UPDATE_UNIQUE_STREAM_H_

#include <cstdio>

/// Owns a stdio stream and closes it at the end of its scope, so that an
/// exception from the library while it prints leaks no stream.
class UniqueStream {
 public:
  explicit UniqueStream(FILE* stream) : stream_(stream) {}
  UniqueStream(const UniqueStream&) = delete;
  UniqueStream& operator=(const UniqueStream&) = delete;
  ~UniqueStream() { close(); }

  bool valid() const { return stream_ != nullptr; }
  FILE* get() const { return stream_; }

  /// Closes now and tells whether everything buffered went out.
  bool close() {
    FILE* const stream = stream_;
    stream_ = nullptr;
    return stream == nullptr || std::fclose(stream) == 0;
  }

 private:
  FILE* stream_ = nullptr;
};

#endif  // VELMORA_UPDATE_UNIQUE_STREAM_H_
