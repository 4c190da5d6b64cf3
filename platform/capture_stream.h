// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_CAPTURE_STREAM_H_
#define VELMORA_PLATFORM_CAPTURE_STREAM_H_

#include <cstddef>
#include <cstdio>

#include "platform/read_file.h"

namespace velmora {

/// Bytes that went through a `CaptureStream`, followed by a zero byte that
/// `size()` does not count.
class CapturedBytes {
 public:
  const char* data() const {
    return text_.data() != nullptr ? text_.data() : "";
  }
  std::size_t size() const { return size_; }
  /// Frees the bytes.
  void reset() {
    text_.reset();
    size_ = 0;
  }

 private:
  friend class CaptureStream;
  FileText text_;
  std::size_t size_ = 0;
};

/// How a capture ended.
enum class CaptureOutcome {
  kDone,
  /// More was written than the room given: capture again with more.
  kFull,
  /// A write, the flush or the close failed, or there was no memory.
  kFailed,
};

/// A stdio stream whose output collects in memory, as a file opened for
/// writing in text mode would hold it: line ends in the platform's text-file
/// convention. The room is taken at once; pages that are never written cost
/// no memory. The calling sequence:
///
///   CaptureStream stream(capacity, path);
///   if (!stream.valid()) ...           // no memory
///   print(stream.get());
///   CapturedBytes bytes;
///   switch (stream.finish(&bytes)) ... // kFull: try again with more room
///
/// A stream that is never finished is closed and freed with its bytes.
class CaptureStream {
 public:
  /// Room for `room` bytes of output, in new pages. `beside`, when given,
  /// is the path of the file the output is for; neither half needs it.
  explicit CaptureStream(std::size_t room, const char* beside = nullptr);
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;
  ~CaptureStream();

  bool valid() const { return stream_ != nullptr; }
  FILE* get() const { return stream_; }

  /// Closes the stream and, when everything written fit, hands its bytes to
  /// `bytes`; otherwise `bytes` is left empty. The printer need not have
  /// checked its own writes.
  CaptureOutcome finish(CapturedBytes* bytes);

 private:
  // Where the print collects, as each half keeps it.
  struct Sink;
  FILE* stream_ = nullptr;
  Sink* sink_ = nullptr;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_CAPTURE_STREAM_H_
