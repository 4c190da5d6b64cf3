// SPDX-License-Identifier: MIT
#ifndef VELMORA_FS_CAPTURE_STREAM_H_
#define VELMORA_FS_CAPTURE_STREAM_H_

#include <cstddef>
#include <cstdio>

namespace velmora {

/// Bytes that went through a `CaptureStream`, followed by a zero byte that
/// `size()` does not count.
class CapturedBytes {
 public:
  CapturedBytes() = default;
  CapturedBytes(const CapturedBytes&) = delete;
  CapturedBytes& operator=(const CapturedBytes&) = delete;
  ~CapturedBytes() { reset(); }

  const char* data() const { return data_ != nullptr ? data_ : ""; }
  std::size_t size() const { return size_; }
  /// Frees the bytes.
  void reset();

 private:
  friend class CaptureStream;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

/// A stdio stream whose output collects in memory, as a file opened for
/// writing in text mode would hold it: line ends in the platform's text-file
/// convention. The calling sequence:
///
///   CaptureStream stream;
///   if (!stream.valid()) ...           // no memory
///   print(stream.get());
///   CapturedBytes bytes;
///   if (!stream.finish(&bytes)) ...    // a write failed
///
/// A stream that is never finished is closed and freed with its bytes.
class CaptureStream {
 public:
  CaptureStream();
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;
  ~CaptureStream();

  bool valid() const { return stream_ != nullptr; }
  FILE* get() const { return stream_; }

  /// Closes the stream and hands its bytes to `bytes`. False, with `bytes`
  /// empty, when any write, the flush or the close failed: the printer
  /// need not have checked its own writes.
  bool finish(CapturedBytes* bytes);

 private:
  FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace velmora

#endif  // VELMORA_FS_CAPTURE_STREAM_H_
