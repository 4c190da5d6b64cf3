// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "fs/capture_stream.h"

namespace velmora {

void CapturedBytes::reset() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

// POSIX streams do not translate line ends, and an in-memory stream keeps a
// zero byte after what was written.
CaptureStream::CaptureStream() : stream_(open_memstream(&buffer_, &size_)) {}

CaptureStream::~CaptureStream() {
  if (stream_ != nullptr) std::fclose(stream_);
  std::free(buffer_);
}

bool CaptureStream::finish(CapturedBytes* bytes) {
  bytes->reset();
  if (stream_ == nullptr) return false;
  const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  FILE* const stream = stream_;
  stream_ = nullptr;
  const bool closed = std::fclose(stream) == 0;
  if (!written || !closed || buffer_ == nullptr) return false;
  bytes->data_ = buffer_;
  bytes->size_ = size_;
  buffer_ = nullptr;
  size_ = 0;
  return true;
}

}  // namespace velmora
