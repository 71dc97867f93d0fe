// The `stream-metadata` thread: held back until the decoder gets there (or
// 60 s pass on a clock the test controls), released in emission order, and
// ending when it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>
#include <thread>

#include "quillarden/thread.hpp"
#include "stream/metadata/metadata.hpp"

namespace quillarden::stream {
namespace {

using namespace std::chrono_literals;

NowPlaying titled(const char* title) { return NowPlaying{title, std::nullopt, MetadataSource::Icy}; }

// A relay whose forwarder runs on a real thread, ages updates by a clock the
// test moves, and reports when its body returns.
struct RelayRig {
  ByteCounter consumed = make_byte_counter();
  std::shared_ptr<std::atomic<std::int64_t>> skew_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  Receiver<Unit> ended;
  std::optional<NowPlayingRelayParts> parts;

  RelayRig() {
    auto [ended_tx, ended_rx] = make_unbounded<Unit>();
    ended = std::move(ended_rx);
    auto skew = skew_ms;
    parts.emplace(make_relay(
        consumed,
        [tx = std::move(ended_tx)](const std::string& name, std::function<void()> body) {
          return spawn_thread(name, [tx, body = std::move(body)]() mutable {
            body();
            body = nullptr;  // drop the forwarder's channel ends before telling
            tx.send(Unit{});
          });
        },
        [skew] { return Clock::now() + std::chrono::milliseconds(skew->load()); }));
  }

  NowPlayingRelay& relay() { return parts->relay; }
  Receiver<NowPlaying>& now_playing() { return parts->now_playing; }
  bool thread_ended_within(Clock::duration d) { return ended.recv_timeout(d).has_value(); }
};

TEST(NowPlayingRelayThread, HoldsUpdatesUntilTheDecoderHasConsumedTheBytesBeforeThem) {
  RelayRig rig;
  ASSERT_TRUE(rig.relay().is_forward());
  emit_now_playing(rig.relay(), titled("A"), 1000);
  emit_now_playing(rig.relay(), titled("B"), 10);
  EXPECT_EQ(rig.now_playing().recv_timeout(350ms).error(), RecvError::TimedOut);
  rig.consumed->store(999);
  EXPECT_EQ(rig.now_playing().recv_timeout(250ms).error(), RecvError::TimedOut);
  rig.consumed->store(1000);
  EXPECT_EQ(rig.now_playing().recv_timeout(2s), titled("A"));
  EXPECT_EQ(rig.now_playing().recv_timeout(2s), titled("B"));

  // Repeats are dropped by the forwarder; position 0 goes at the next pass.
  emit_now_playing(rig.relay(), titled("B"), 0);
  emit_now_playing(rig.relay(), titled("C"), 0);
  EXPECT_EQ(rig.now_playing().recv_timeout(2s), titled("C"));
}

TEST(NowPlayingRelayThread, ReleasesAnUpdateSixtySecondsAfterItsEmission) {
  RelayRig rig;
  emit_now_playing(rig.relay(), titled("never reached"), 1'000'000'000);
  EXPECT_EQ(rig.now_playing().recv_timeout(250ms).error(), RecvError::TimedOut);
  rig.skew_ms->store(59'000);
  EXPECT_EQ(rig.now_playing().recv_timeout(250ms).error(), RecvError::TimedOut);
  rig.skew_ms->store(60'500);
  EXPECT_EQ(rig.now_playing().recv_timeout(2s), titled("never reached"));
}

TEST(NowPlayingRelayThread, EndsWhenTheRelayIsDroppedAndNothingIsHeld) {
  RelayRig rig;
  emit_now_playing(rig.relay(), titled("A"), 0);
  EXPECT_EQ(rig.now_playing().recv_timeout(2s), titled("A"));
  rig.parts->relay = NowPlayingRelay::direct(make_unbounded<NowPlaying>().first);  // drops the forward relay
  EXPECT_TRUE(rig.thread_ended_within(2s));
  EXPECT_EQ(rig.now_playing().recv_timeout(1s).error(), RecvError::Disconnected);
}

TEST(NowPlayingRelayThread, HeldUpdatesOutliveTheRelayAndAreReleasedByTheSameRule) {
  RelayRig rig;
  emit_now_playing(rig.relay(), titled("A"), 5000);
  emit_now_playing(rig.relay(), titled("B"), 6000);
  rig.parts->relay = NowPlayingRelay::direct(make_unbounded<NowPlaying>().first);
  EXPECT_FALSE(rig.thread_ended_within(300ms));
  rig.consumed->store(5000);
  EXPECT_EQ(rig.now_playing().recv_timeout(2s), titled("A"));
  EXPECT_FALSE(rig.thread_ended_within(300ms));
  rig.skew_ms->store(61'000);  // B is old now
  EXPECT_EQ(rig.now_playing().recv_timeout(2s), titled("B"));
  EXPECT_TRUE(rig.thread_ended_within(2s));
}

TEST(NowPlayingRelayThread, EndsAtTheFirstFailedSendAndLaterEmitsAreDropped) {
  RelayRig rig;
  rig.parts->now_playing.reset();  // the checker is gone
  emit_now_playing(rig.relay(), titled("A"), 0);
  EXPECT_TRUE(rig.thread_ended_within(2s));
  for (int i = 0; i < 100; ++i) emit_now_playing(rig.relay(), titled("late"), 0);  // never blocks
}

TEST(NowPlayingRelayThread, EndsSoonAfterTheCheckerIsGoneThoughTheDecoderNeverReachesWhatItHolds) {
  // The check is over: its decoder stopped short of the held updates and its
  // receiver is gone. Nothing held can be sent, so none of it may keep the
  // thread for its 60 s, whether or not the network thread still holds the relay.
  for (const bool relay_dropped : {false, true}) {
    SCOPED_TRACE(relay_dropped ? "relay dropped" : "relay held");
    RelayRig rig;
    emit_now_playing(rig.relay(), titled("A"), 5000);
    emit_now_playing(rig.relay(), titled("B"), 6000);
    if (relay_dropped) rig.parts->relay = NowPlayingRelay::direct(make_unbounded<NowPlaying>().first);
    EXPECT_FALSE(rig.thread_ended_within(300ms));
    rig.parts->now_playing.reset();
    EXPECT_TRUE(rig.thread_ended_within(2s));
    for (int i = 0; i < 100; ++i) emit_now_playing(rig.relay(), titled("late"), 0);  // never blocks
  }
}

TEST(NowPlayingRelayThread, AFloodNobodyTakesYetWaitsAsTheBacklogAndEndsWithTheLatest) {
  // A station that makes a record of every byte before its audio starts
  // (the checker drains only from then on): records due at once pile up for
  // a checker that does not read yet.
  RelayRig rig;
  constexpr int kFlood = 20'000;
  for (int i = 0; i < kFlood; ++i)
    emit_now_playing(rig.relay(), NowPlaying{std::to_string(i), std::nullopt, MetadataSource::Icy}, 0);
  // The first ones come first, in order. Taken one by one: the forwarder
  // refills the channel while it is drained.
  std::vector<int> got;
  for (std::size_t i = 0; i < kNowPlayingBacklog; ++i) {
    auto r = rig.now_playing().recv_timeout(2s);
    ASSERT_TRUE(r) << "record " << i;
    got.push_back(std::stoi(*r->title));
    ASSERT_EQ(got.back(), static_cast<int>(i));
  }
  // Then, in order, never more than what waits: the latest comes last.
  const auto end = Clock::now() + 10s;
  while (Clock::now() < end && got.back() != kFlood - 1) {
    auto r = rig.now_playing().recv_timeout(100ms);
    if (r) got.push_back(std::stoi(*r->title));
  }
  EXPECT_EQ(got.back(), kFlood - 1);
  EXPECT_TRUE(std::ranges::is_sorted(got));
  EXPECT_EQ(rig.now_playing().recv_timeout(300ms).error(), RecvError::TimedOut);
}

TEST(NowPlayingRelayThread, TheEmissionOrderHoldsWhileTheCounterMoves) {
  // Emitting never waits for the forwarder: one network thread emits while
  // the decoder side moves the counter on another.
  RelayRig rig;
  constexpr int kCount = 200;
  std::thread decoder([&] {
    for (int i = 0; i <= kCount; ++i) {
      rig.consumed->store(static_cast<std::uint64_t>(i) * 100);
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < kCount; ++i) {
    emit_now_playing(rig.relay(), NowPlaying{std::to_string(i), std::nullopt, MetadataSource::Icy},
                     static_cast<std::uint64_t>(i) * 100);
  }
  for (int i = 0; i < kCount; ++i) {
    auto got = rig.now_playing().recv_timeout(5s);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->title, std::to_string(i));
  }
  decoder.join();
}

}  // namespace
}  // namespace quillarden::stream
