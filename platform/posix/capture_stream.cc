// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "platform/capture_stream.h"

namespace velmora {

void CapturedBytes::reset() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

// A stream on a buffer of fixed size, not one that grows: growing copies
// the whole print at every step, and the copy and its source would then be
// in memory at once, beside the tree that is being printed. POSIX streams
// do not translate line ends.
CaptureStream::CaptureStream(std::size_t room) : room_(room + 1) {
  buffer_ = static_cast<char*>(std::malloc(room_));
  if (buffer_ == nullptr) return;
  stream_ = fmemopen(buffer_, room_, "w");
}

CaptureStream::~CaptureStream() {
  if (stream_ != nullptr) std::fclose(stream_);
  std::free(buffer_);
}

CaptureOutcome CaptureStream::finish(CapturedBytes* bytes) {
  bytes->reset();
  if (stream_ == nullptr) return CaptureOutcome::kFailed;
  const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  const long end = std::ftell(stream_);
  FILE* const stream = stream_;
  stream_ = nullptr;
  const bool closed = std::fclose(stream) == 0;
  // A write that did not fit fails, or fills the room to its last byte,
  // which is kept for the zero byte.
  if (end < 0) return CaptureOutcome::kFailed;
  const auto size = static_cast<std::size_t>(end);
  if (!written || size + 1 >= room_) return CaptureOutcome::kFull;
  if (!closed) return CaptureOutcome::kFailed;
  buffer_[size] = '\0';
  bytes->data_ = buffer_;
  bytes->size_ = size;
  buffer_ = nullptr;
  return CaptureOutcome::kDone;
}

}  // namespace velmora
