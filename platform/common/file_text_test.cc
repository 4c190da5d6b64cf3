// SPDX-License-Identifier: MIT
// Reading to the end and comparing a piece at a time, over sources whose
// length the reader does not know beforehand: what the size a file was
// said to have may be, once it is read.

#include "platform/common/file_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/read_file.h"

namespace velmora {
namespace {

// A source of `bytes` that gives at most `step` bytes a read, and fails
// once `fail_at` bytes have gone when that is given.
ReadSome source(const std::string& bytes, std::size_t step = SIZE_MAX,
                std::size_t fail_at = SIZE_MAX) {
  auto offset = std::make_shared<std::size_t>(0);
  return [bytes, step, fail_at, offset](char* into,
                                        std::size_t room) -> std::int64_t {
    if (*offset >= fail_at) return -1;
    const std::size_t count =
        std::min({room, step, bytes.size() - *offset, fail_at - *offset});
    bytes.copy(into, count, *offset);
    *offset += count;
    return static_cast<std::int64_t>(count);
  };
}

std::string text_of(const FileText& text) {
  return std::string(text.data(), text.size());
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('a' + i % 26);
  }
  return bytes;
}

TEST(ReadToEnd, GivesEveryByteThenThePaddingWhateverSizeWasExpected) {
  constexpr std::size_t kPadding = 9;
  for (const std::size_t size : {0, 1, 2, 9, 10, 11, 4095, 4096, 70000}) {
    for (const std::size_t expected :
         {std::size_t{0}, size / 2, size, size + 1, size + 2, size * 3}) {
      for (const std::size_t step :
           {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
        const std::string bytes = pattern(size);
        FileText text;
        ASSERT_TRUE(read_to_end(source(bytes, step), expected, kPadding, &text))
            << size << " bytes, " << expected << " expected";
        EXPECT_EQ(text_of(text), bytes + std::string(kPadding, '\0'))
            << size << " bytes, " << expected << " expected, reads of " << step;
      }
    }
  }
}

TEST(ReadToEnd, AReadErrorLeavesNothing) {
  for (const std::size_t fail_at : {0, 1, 100, 5000}) {
    FileText text;
    EXPECT_FALSE(read_to_end(source(pattern(10000), 64, fail_at), 16, 9, &text))
        << fail_at;
    EXPECT_EQ(text.size(), 0u) << fail_at;
    EXPECT_EQ(text.data(), nullptr) << fail_at;
  }
}

TEST(FileText, SwapExchangesTheBytes) {
  FileText a;
  FileText b;
  ASSERT_TRUE(read_to_end(source("first"), 5, 0, &a));
  ASSERT_TRUE(read_to_end(source("the second"), 0, 0, &b));
  a.swap(b);
  EXPECT_EQ(text_of(a), "the second");
  EXPECT_EQ(text_of(b), "first");
  // Each keeps room enough for what it now holds: it can be read again.
  ASSERT_TRUE(read_to_end(source(pattern(20000)), 0, 0, &a));
  EXPECT_EQ(text_of(a), pattern(20000));
}

TEST(ReadsAs, OnlyExactlyTheBytesCompareEqual) {
  constexpr std::size_t kPiece = std::size_t{64} * 1024;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kPiece - 1,
                                 kPiece, kPiece + 1, 3 * kPiece}) {
    const std::string bytes = pattern(size);
    for (const std::size_t step : {std::size_t{1000}, SIZE_MAX}) {
      EXPECT_TRUE(file_holds(source(bytes, step), bytes.data(), size)) << size;
      EXPECT_FALSE(file_holds(source(bytes + "x", step), bytes.data(), size))
          << size << ": one byte more";
      if (size == 0) continue;
      EXPECT_FALSE(
          file_holds(source(bytes.substr(1), step), bytes.data(), size))
          << size << ": one byte less";
      std::string other = bytes;
      other[size - 1] = '!';
      EXPECT_FALSE(file_holds(source(other, step), bytes.data(), size))
          << size << ": the last byte differs";
      EXPECT_FALSE(
          file_holds(source(bytes, step, size / 2), bytes.data(), size))
          << size << ": a read error";
    }
  }
}

}  // namespace
}  // namespace velmora
