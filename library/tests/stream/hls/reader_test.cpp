// The HLS reader: segments served as one byte stream, the end after the
// queued segments, the cancel and the wait slices.
#include "stream/hls/reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

using namespace quillarden;
using namespace quillarden::stream;
using namespace quillarden::stream::hls;
using namespace std::chrono_literals;

namespace {

// The values count up from the first one, so a lost, repeated or swapped byte shows in a
// comparison: bytes(2, 9) is 2 to 10.
Chunk bytes(std::uint8_t from, std::size_t n) {
  Chunk out(n);
  std::iota(out.begin(), out.end(), from);
  return out;
}

struct Rig {
  // Optional, so that a test can destroy the sender while the reader lives on. That is how the
  // reader learns that no more segments will come.
  std::optional<Sender<Chunk>> tx;
  // The rig and the reader share the token and the end status, so a test can change them after the
  // reader is built and look at the token once the reader is gone.
  CancelHandle token = CancelToken::create();
  SharedEndStatus end_status = make_end_status();
  std::optional<HlsReader> reader;

  // The first chunk goes straight to the reader and takes no place in the queue.
  explicit Rig(Chunk first) {
    auto [sender, receiver] = make_channel<Chunk>(kSegmentQueue);
    tx.emplace(std::move(sender));
    reader.emplace(std::move(receiver), std::move(first), token, end_status);
  }
  // A failed ASSERT returns from this function only, and the test that called it goes on.
  void send(Chunk c) { ASSERT_TRUE(tx->send(std::move(c))); }
  std::expected<std::size_t, IoError> read(std::vector<std::uint8_t>& buf) { return reader->read(buf); }
};

}  // namespace

TEST(HlsReader, OneByteReadsRunThroughTheSegmentsWithoutAGapOrARepeat) {
  Rig rig(bytes(0, 5));
  rig.send(bytes(5, 4));
  rig.send(bytes(9, 3));
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> one(1);
  // The 12 reads match 5 + 4 + 3 bytes, so the sixth and the tenth cross from one segment into the
  // next.
  for (int i = 0; i < 12; ++i) {
    auto n = rig.read(one);
    ASSERT_TRUE(n) << n.error().message;
    ASSERT_EQ(*n, 1U);
    got.push_back(one[0]);
  }
  EXPECT_EQ(got, bytes(0, 12));
}

TEST(HlsReader, OneReadMayTakeEveryQueuedSegment) {
  Rig rig(bytes(0, 2));
  std::vector<std::uint8_t> buf(100);
  // With the queue empty the read returns the 2 bytes it has and does not wait to fill the buffer.
  ASSERT_EQ(rig.read(buf), 2U);
  rig.send(bytes(2, 3));
  rig.send(bytes(5, 3));
  rig.send(bytes(8, 3));
  auto n = rig.read(buf);
  // Three segments of 3 bytes fit into the buffer of 100 and come out in one read.
  ASSERT_EQ(n, 9U);
  EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + 9), bytes(2, 9));
}

TEST(HlsReader, QueuedSegmentsComeBeforeTheEnd) {
  struct Case {
    const char* what;
    // The outer optional says whether a status was set at all. The inner one is empty for a clean
    // end and holds the message for a failure.
    std::optional<std::optional<std::string>> status;  // none: the thread left no word
    std::expected<std::size_t, IoError> expected;
  };
  const Case cases[] = {
      {"clean end", std::optional<std::string>(), 0U},
      {"failed", std::optional<std::string>("No audio for 2 min: HTTP 404 Not Found"),
       std::unexpected(IoError::other("No audio for 2 min: HTTP 404 Not Found"))},
      {"no word", std::nullopt, std::unexpected(IoError::unexpected_eof("HLS stream ended"))},
  };
  for (const Case& c : cases) {
    Rig rig(bytes(0, 4));
    rig.send(bytes(4, 4));
    // The status is set before the sender goes, so it is in place when the reader finds the queue
    // closed.
    if (c.status) set_end_status(*rig.end_status, *c.status);
    rig.tx.reset();
    std::vector<std::uint8_t> buf(6);
    // This read gives 4 bytes although the buffer holds 6 and more are queued. A short read is
    // therefore no sign of the end.
    ASSERT_EQ(rig.read(buf), 4U) << c.what;
    ASSERT_EQ(rig.read(buf), 4U) << c.what;
    // The end is read twice because it has to be repeatable: a second read must give the same
    // result or error as the first.
    for (int again = 0; again < 2; ++again) {
      auto end = rig.read(buf);
      ASSERT_EQ(end.has_value(), c.expected.has_value()) << c.what;
      if (end) {
        EXPECT_EQ(*end, *c.expected) << c.what;
      } else {
        EXPECT_EQ(end.error().kind, c.expected.error().kind) << c.what;
        EXPECT_EQ(end.error().message, c.expected.error().message) << c.what;
      }
    }
  }
}

TEST(HlsReader, AnEmptyQueueIsAnInterruptionOfAQuarterSecond) {
  Rig rig(bytes(0, 1));
  std::vector<std::uint8_t> buf(4);
  // This takes the one byte held, so the next read has nothing to serve and must wait on the open
  // queue.
  ASSERT_EQ(rig.read(buf), 1U);
  const auto start = Clock::now();
  auto waited = rig.read(buf);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(waited);
  // Interrupted tells the caller to read again. The sender is still there, so this is not an end.
  EXPECT_EQ(waited.error().kind, IoErrorKind::Interrupted);
  EXPECT_EQ(waited.error().message, "waiting for the next HLS segment");
  // The lower bound leaves 10 ms below the quarter second, and the wide upper bound allows for a
  // busy machine.
  EXPECT_GE(took, 240ms);
  EXPECT_LT(took, 2s);
}

TEST(HlsReader, ACancelStopsItOnceTheQueueIsEmptyAndDroppingItCancels) {
  Rig rig(bytes(0, 1));
  rig.send(bytes(1, 1));
  // The cancel comes before the first read, and both the byte held and the one queued are still
  // delivered. Only the third read, which would have to wait, reports the stop.
  rig.token->cancel();
  std::vector<std::uint8_t> buf(1);
  ASSERT_EQ(rig.read(buf), 1U);
  ASSERT_EQ(rig.read(buf), 1U);
  auto stopped = rig.read(buf);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(stopped.error().message, "HLS stream stopped");

  Rig dropped(bytes(0, 1));
  dropped.reader.reset();
  // The rig's own handle keeps the token alive after the reader is destroyed, so its state can
  // still be read.
  EXPECT_TRUE(dropped.token->is_cancelled());
}

// A count of 0 means a clean end, so returning 0 for an empty buffer would make a caller stop in
// mid-stream. It is an error in either state.
TEST(HlsReader, AReadIntoAnEmptyBufferIsRefusedNeverTakenForTheEnd) {
  Rig rig(bytes(0, 3));
  set_end_status(*rig.end_status, std::nullopt);  // a clean end, once the queue is empty
  rig.tx.reset();
  std::vector<std::uint8_t> none;
  std::vector<std::uint8_t> buf(8);
  for (int phase = 0; phase < 2; ++phase) {  // with bytes held, then after the end
    auto refused = rig.read(none);
    ASSERT_FALSE(refused) << phase;
    EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidInput) << phase;
    EXPECT_EQ(refused.error().message, "read into an empty buffer") << phase;
    // The first pass gets the 3 bytes held and the second gets 0 for the clean end, so a refused
    // read changes nothing.
    ASSERT_EQ(rig.read(buf), phase == 0 ? 3U : 0U) << phase;  // nothing was lost, the end still comes
  }
  // The read at the end wrote nothing, so the bytes from the first pass are still in the buffer.
  EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + 3), bytes(0, 3));
}
