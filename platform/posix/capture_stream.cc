// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <new>

#include "platform/capture_stream.h"

namespace velmora {

// A buffer of fixed size, not one that grows: growing copies the whole
// print at every step, and the copy and its source would then be in memory
// at once, beside the tree that is being printed.
struct CaptureStream::Sink {
  char* buffer = nullptr;
  std::size_t room = 0;
};

// POSIX streams do not translate line ends.
CaptureStream::CaptureStream(std::size_t room) {
  sink_ = new (std::nothrow) Sink;
  if (sink_ == nullptr) return;
  sink_->room = room + 2;  // and our zero, and the one the stream keeps
  sink_->buffer = static_cast<char*>(std::malloc(sink_->room));
  if (sink_->buffer == nullptr) return;
  stream_ = fmemopen(sink_->buffer, sink_->room, "w");
}

CaptureStream::~CaptureStream() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (sink_ != nullptr) std::free(sink_->buffer);
  delete sink_;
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
  if (!written || size + 1 >= sink_->room) return CaptureOutcome::kFull;
  if (!closed) return CaptureOutcome::kFailed;
  sink_->buffer[size] = '\0';
  bytes->data_ = sink_->buffer;
  bytes->size_ = size;
  sink_->buffer = nullptr;
  return CaptureOutcome::kDone;
}

}  // namespace velmora
