// SPDX-License-Identifier: MIT
#include <cstdint>
#include <new>

#include "platform/capture_stream.h"
#include "platform/common/file_text.h"

namespace velmora {

// A buffer of fixed size, not one that grows: growing copies the whole
// print at every step, and the copy and its source would then be in memory
// at once, beside the tree that is being printed.
struct CaptureStream::Sink {
  FileText pages;
};

// POSIX streams do not translate line ends, and a stream on memory needs
// no file beside `beside`.
CaptureStream::CaptureStream(std::size_t room, const char* /*beside*/) {
  sink_ = new (std::nothrow) Sink;
  if (sink_ == nullptr) return;
  // And our zero, and the one the stream keeps.
  if (room > SIZE_MAX - 2 || !FileTextWriter(&sink_->pages).make_room(room + 2))
    return;
  stream_ = fmemopen(sink_->pages.data(), sink_->pages.room(), "w");
}

CaptureStream::~CaptureStream() {
  if (stream_ != nullptr) std::fclose(stream_);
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
  if (!written || size + 1 >= sink_->pages.room()) return CaptureOutcome::kFull;
  if (!closed) return CaptureOutcome::kFailed;
  sink_->pages.data()[size] = '\0';
  bytes->text_.swap(sink_->pages);
  bytes->size_ = size;
  return CaptureOutcome::kDone;
}

}  // namespace velmora
