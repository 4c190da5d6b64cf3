// SPDX-License-Identifier: MIT
// A print into memory takes exactly the room it was given: all of a print
// that fits, and "full" for one byte more, never a print cut short.

#include "platform/capture_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velmora {
namespace {

TEST(CaptureStream, APrintThatFitsIsKeptWholeAndOneThatDoesNotIsFull) {
  for (const std::size_t room : {0, 1, 4, 5, 4096}) {
    for (std::size_t size = 0; size <= room + 2; ++size) {
      CaptureStream stream(room);
      ASSERT_TRUE(stream.valid());
      const std::string print(size, 'x');
      std::fputs(print.c_str(), stream.get());
      CapturedBytes bytes;
      const CaptureOutcome outcome = stream.finish(&bytes);
      if (size <= room) {
        EXPECT_EQ(outcome, CaptureOutcome::kDone) << size << " in " << room;
        EXPECT_EQ(std::string(bytes.data(), bytes.size()), print)
            << size << " in " << room;
        EXPECT_EQ(bytes.data()[bytes.size()], '\0');
      } else {
        EXPECT_EQ(outcome, CaptureOutcome::kFull) << size << " in " << room;
        EXPECT_EQ(bytes.size(), 0u);
      }
    }
  }
}

TEST(CaptureStream, BytesFromAnEarlierCaptureAreLetGo) {
  CapturedBytes bytes;
  {
    CaptureStream stream(16);
    std::fputs("first", stream.get());
    ASSERT_EQ(stream.finish(&bytes), CaptureOutcome::kDone);
  }
  CaptureStream stream(2);
  std::fputs("too long", stream.get());
  EXPECT_EQ(stream.finish(&bytes), CaptureOutcome::kFull);
  EXPECT_EQ(bytes.size(), 0u);
  EXPECT_STREQ(bytes.data(), "");
}

}  // namespace
}  // namespace velmora
