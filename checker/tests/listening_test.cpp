#include "listening.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace quillarden;
using namespace quillarden::checker;
using namespace std::chrono_literals;

namespace {

// Runs the player at 100 ms ticks for `seconds`, with the decoded time that
// `decoded_at(t)` gives at each tick, in microseconds.
PlayerSimulation play(double seconds, const std::function<std::uint64_t(double)>& decoded_at) {
  const Clock::time_point t0{};
  PlayerSimulation player(t0);
  for (int tick = 1; tick <= static_cast<int>(std::lround(seconds * 10)); ++tick) {
    const double t = tick / 10.0;
    player.step(t0 + std::chrono::microseconds(tick * 100'000), decoded_at(t));
  }
  return player;
}

std::uint64_t us(double s) { return static_cast<std::uint64_t>(std::llround(s * 1e6)); }

// Null stands for an absent text (plain pointers: GCC 12 under ASan warns
// wrongly on moving an empty optional string here).
NowPlaying record(const char* title, const char* artist = nullptr, MetadataSource source = MetadataSource::Icy) {
  NowPlaying r;
  if (title != nullptr) r.title = title;
  if (artist != nullptr) r.artist = artist;
  r.source = source;
  return r;
}

}  // namespace

TEST(PlayerSimulation, RealTimeAfterABurstNeverStalls) {
  const auto player = play(10, [](double t) { return us(2 + t); });
  EXPECT_EQ(player.stalls(), 0u);
  EXPECT_EQ(player.stalled_s(), 0);
}

TEST(PlayerSimulation, AGapInTheAudioIsOneStallOfItsLength) {
  // 1 s buffered at once, nothing for 2 s, then 2 s more in one burst.
  const auto player = play(4, [](double t) { return us(t < 2.05 ? 1.0 : 3.0); });
  EXPECT_EQ(player.stalls(), 1u);
  // The tick that sees the burst resumes without counting its own 0.1 s.
  EXPECT_NEAR(player.stalled_s(), 0.9, 1e-9);
}

TEST(PlayerSimulation, APlayerThatNeverBuffersASecondCountsNothing) {
  const auto player = play(10, [](double t) { return us(t * 0.09); });
  EXPECT_EQ(player.stalls(), 0u);
  EXPECT_EQ(player.stalled_s(), 0);
}

TEST(PlayerSimulation, HalfSpeedAudioStallsAgainAndAgain) {
  const auto player = play(10, [](double t) { return us(t * 0.5); });
  EXPECT_GE(player.stalls(), 2u);
  EXPECT_GT(player.stalled_s(), 2.0);
}

TEST(PlayerSimulation, AClockThatGoesBackCountsNoTime) {
  const Clock::time_point t0 = Clock::time_point{} + 10s;
  PlayerSimulation player(t0);
  player.step(t0, us(1.5));       // starts
  player.step(t0 - 5s, us(1.5));  // backwards: nothing used, nothing counted
  player.step(t0 - 5s + 3s, us(1.5));
  EXPECT_EQ(player.stalls(), 1u);
  EXPECT_NEAR(player.stalled_s(), 1.5, 1e-9);
}

TEST(NowPlayingTracker, CountsChangesOfTitleAndArtistOnly) {
  NowPlayingTracker t;
  t.take(record(nullptr));
  EXPECT_FALSE(t.current().has_value());
  t.take(record("A"));
  t.take(record("A"));
  t.take(record("B"));
  t.take(record("A", nullptr, MetadataSource::Id3v2));
  ASSERT_TRUE(t.current().has_value());
  EXPECT_EQ(t.current()->title, "A");
  EXPECT_EQ(t.current()->source, MetadataSource::Id3v2);
  EXPECT_EQ(t.changes(), 2u);
  // The same title and artist from another source is no change.
  t.take(record("A", nullptr, MetadataSource::HlsPlaylist));
  EXPECT_EQ(t.current()->source, MetadataSource::Id3v2);
  EXPECT_EQ(t.changes(), 2u);
  // An artist alone differs from a title alone.
  t.take(record(nullptr, "A"));
  EXPECT_EQ(t.changes(), 3u);
  t.take(record(nullptr, nullptr));
  EXPECT_EQ(t.current()->artist, "A");
}

TEST(NowPlayingTracker, DrainTakesEverythingQueuedWithoutWaiting) {
  auto [tx, rx] = make_unbounded<NowPlaying>();
  tx.send(record("A"));
  tx.send(record("B", "X"));
  NowPlayingTracker t;
  t.drain(rx);
  EXPECT_EQ(t.current()->artist, "X");
  EXPECT_EQ(t.changes(), 1u);
  t.drain(rx);  // empty: returns at once
  tx.reset();
  t.drain(rx);  // closed: returns at once
  EXPECT_EQ(t.changes(), 1u);
}
