/*
 * Plays the network thread's part against an IcyReader: the test holds the sending end of the
 * chunk channel, the cancel token and the end-status slot, and watches what successive reads
 * return. A read gives bytes from one chunk, zero bytes at a clean end, or an error whose kind and
 * message tell why no data came. Bytes already handed over come before an end or a cancel is
 * reported. The last test goes the other way and checks what dropping the reader does to the token
 * and the sender.
 */
#include "stream/icy/icy_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace quillarden;
using namespace quillarden::stream;
using namespace std::chrono_literals;

namespace {

Chunk chunk(std::string_view s) { return Chunk(s.begin(), s.end()); }

// The chunk "first" goes in through the constructor, not the channel, so it is served ahead of
// whatever a test sends.
struct Rig {
  Rig() {
    auto [tx, rx] = make_channel<Chunk>(kChunkQueue);
    sender = std::move(tx);
    reader = std::make_unique<IcyReader>(std::move(rx), chunk("first"), token, slot);
  }
  std::string read(std::size_t n) {
    std::string out(n, '\0');
    // A failed read is recorded here and then becomes an empty string, so the caller's comparison
    // with its expected text fails too.
    auto got = reader->read({reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
    EXPECT_TRUE(got.has_value()) << got.error().message;
    out.resize(got.value_or(0));
    return out;
  }
  CancelHandle token = CancelToken::create();
  SharedEndStatus slot = make_end_status();
  Sender<Chunk> sender;
  std::unique_ptr<IcyReader> reader;
};

}  // namespace

TEST(IcyReader, ServesTheFirstChunkThenOneQueuedChunkPerRead) {
  Rig rig;
  ASSERT_TRUE(rig.sender.send(chunk("abc")));
  ASSERT_TRUE(rig.sender.send(chunk("de")));
  EXPECT_EQ(rig.read(3), "fir");
  EXPECT_EQ(rig.read(100), "st");  // never reaches into the next chunk
  EXPECT_EQ(rig.read(100), "abc");
  EXPECT_EQ(rig.read(1), "d");
  EXPECT_EQ(rig.read(1), "e");
  std::uint8_t none[1];
  // The queue is empty and the sender still alive here, yet a read into an empty span returns 0
  // instead of waiting for data.
  EXPECT_EQ(rig.reader->read(std::span<std::uint8_t>(none, 0)).value(), 0u);
}

TEST(IcyReader, AnEmptyChannelGivesInterruptedAfterAQuarterSecond) {
  Rig rig;
  EXPECT_EQ(rig.read(64), "first");
  std::uint8_t buf[16];
  const auto start = std::chrono::steady_clock::now();
  auto got = rig.reader->read(buf);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, IoErrorKind::Interrupted);
  EXPECT_EQ(got.error().message, "waiting for ICY stream data");
  EXPECT_GE(waited, 240ms);
  EXPECT_LT(waited, 2s);
  // Data that arrives during a later wait is returned by that wait.
  std::thread late([&] {
    // 50 ms falls well inside the quarter-second wait, so the read below must be woken by the
    // chunk; an Interrupted result would fail it.
    std::this_thread::sleep_for(50ms);
    rig.sender.send(chunk("late"));
  });
  EXPECT_EQ(rig.read(16), "late");
  late.join();
}

TEST(IcyReader, QueuedChunksComeBeforeTheEndStatus) {
  const struct {
    EndStatus::Kind kind;
    const char* status_message;
    std::optional<IoErrorKind> error;  // nullopt: the clean end, 0 bytes
    std::string message;
  } cases[] = {
      {EndStatus::Kind::Clean, "", std::nullopt, ""},
      {EndStatus::Kind::Unset, "", IoErrorKind::UnexpectedEof, "ICY stream ended"},
      {EndStatus::Kind::Message, "No audio for 2 min: HTTP 503 Service Unavailable", IoErrorKind::Other,
       "No audio for 2 min: HTTP 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_TRUE(rig.sender.send(chunk("tail")));
    // Unset matches neither condition, so its slot stays as created and the closed channel must
    // read as an unexpected end.
    if (c.kind == EndStatus::Kind::Clean) set_end_status(*rig.slot, std::nullopt);
    if (c.kind == EndStatus::Kind::Message) set_end_status(*rig.slot, c.status_message);
    rig.sender.reset();  // the network thread ended
    EXPECT_EQ(rig.read(64), "first");
    EXPECT_EQ(rig.read(64), "tail");
    std::uint8_t buf[8];
    // The second round shows that reading the end does not use it up: the same result comes again.
    for (int twice = 0; twice < 2; ++twice) {
      auto got = rig.reader->read(buf);
      if (!c.error) {
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, 0u);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, *c.error);
        EXPECT_EQ(got.error().message, c.message);
      }
    }
  }
}

TEST(IcyReader, ACancelEndsTheWaitAtOnceButQueuedBytesComeFirst) {
  Rig rig;
  ASSERT_TRUE(rig.sender.send(chunk("queued")));
  // The sender stays open, so the error after "queued" can come only from the cancel and not from
  // a closed channel.
  rig.token->cancel();
  EXPECT_EQ(rig.read(64), "first");
  EXPECT_EQ(rig.read(64), "queued");
  std::uint8_t buf[8];
  auto got = rig.reader->read(buf);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(got.error().message, "ICY stream stopped");

  // A cancel from another thread while the reader waits.
  Rig waiting;
  EXPECT_EQ(waiting.read(64), "first");
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    waiting.token->cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  // Interrupted only means that one wait ran out, so the loop reads again until the cancel shows
  // up as a different kind.
  for (;;) {
    auto r = waiting.reader->read(buf);
    ASSERT_FALSE(r);
    if (r.error().kind != IoErrorKind::Interrupted) {
      EXPECT_EQ(r.error().message, "ICY stream stopped");
      break;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  canceller.join();
}

TEST(IcyReader, DroppingTheReaderCancelsTheStationTokenAndItsChildren) {
  Rig rig;
  CancelHandle child = rig.token->child();
  rig.reader.reset();
  EXPECT_TRUE(rig.token->is_cancelled());
  EXPECT_TRUE(child->is_cancelled());
  EXPECT_FALSE(rig.sender.send(chunk("x")));  // the receiver went with the reader
}
