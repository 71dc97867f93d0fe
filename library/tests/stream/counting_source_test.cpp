// The decoder's view of a station: capped reads, interrupted reads waited
// out, and the running total published after each read.
#include <gtest/gtest.h>

#include <numeric>

#include "decode/media_readers.hpp"
#include "stream/counting_source.hpp"

namespace quillarden::stream {
namespace {

using test::ReaderScript;
using test::ScriptedReader;

// The counter wraps at 256 because the elements are bytes, so element n holds n % 256 and a byte's
// value reveals its position.
std::vector<std::uint8_t> ramp(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(CountingSource, CapsEachReadAndPublishesTheRunningTotal) {
  auto inner = std::make_unique<ScriptedReader>(ramp(10000), ReaderScript{});
  // Ownership moves into the source below; this pointer stays valid for as long as the source
  // lives and lets the test inspect the reader.
  const ScriptedReader* raw = inner.get();
  ByteCounter consumed = make_byte_counter();
  consumed->store(77);  // whatever was there before is replaced
  CountingSource source(std::move(inner), consumed);
  std::vector<std::uint8_t> buf(65536);
  std::vector<std::size_t> sizes;
  std::vector<std::uint64_t> totals;
  // The buffer has room for all 10000 bytes, yet they arrive as 4096 + 4096 + 1808. The final read
  // of 0 marks the end and leaves the total at 10000.
  while (true) {
    auto got = source.read(buf);
    ASSERT_TRUE(got.has_value());
    sizes.push_back(*got);
    totals.push_back(consumed->load());
    if (*got == 0) break;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 1808, 0}));
  EXPECT_EQ(totals, (std::vector<std::uint64_t>{4096, 8192, 10000, 10000}));
  // The cap must apply to the request passed down, not just to the size reported back.
  EXPECT_EQ(raw->largest_request(), 4096u);
  EXPECT_EQ(source.total(), 10000u);
}

TEST(CountingSource, WaitsOutInterruptedReads) {
  ReaderScript script;
  script.interrupts_per_read = 50;
  auto inner = std::make_unique<ScriptedReader>(ramp(100), script);
  const ScriptedReader* raw = inner.get();
  CountingSource source(std::move(inner), make_byte_counter());
  std::vector<std::uint8_t> buf(64);
  // Interruptions are not errors to the caller: each call returns data, however often the inner
  // reader was interrupted first.
  auto first = source.read(buf);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 64u);
  auto second = source.read(buf);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 36u);
  // The second read continues at position 64, so its last byte, at index 35, is 64 + 35 = 99.
  EXPECT_EQ(buf[35], 99);
  EXPECT_EQ(raw->interrupts_given(), 50u);  // the first read of the script is not interrupted
}

TEST(CountingSource, PassesOtherErrorsOnWithoutCounting) {
  ReaderScript script;
  script.fail_at_end = IoError::timed_out("no data for 10 s");
  ByteCounter consumed = make_byte_counter();
  CountingSource source(std::make_unique<ScriptedReader>(ramp(10), script), consumed);
  std::vector<std::uint8_t> buf(64);
  // The data before the failure is delivered and counted first; the error surfaces on the next
  // read with its kind and message intact.
  ASSERT_EQ(source.read(buf).value_or(0), 10u);
  auto failed = source.read(buf);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, IoErrorKind::TimedOut);
  EXPECT_EQ(failed.error().message, "no data for 10 s");
  // The failed read leaves the published total where it was.
  EXPECT_EQ(consumed->load(), 10u);
}

}  // namespace
}  // namespace quillarden::stream
