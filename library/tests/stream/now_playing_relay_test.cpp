// The release rule of held now-playing updates, and the direct relay used
// when the forwarder thread cannot start.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stream/metadata.hpp"

namespace quillarden::stream {
namespace {

using namespace std::chrono_literals;

NowPlaying titled(const char* title) { return NowPlaying{title, std::nullopt, MetadataSource::Icy}; }

const Clock::time_point kT0 = Clock::time_point{} + 1000s;

std::vector<std::string> release(HeldNowPlaying& held, std::uint64_t consumed, Clock::time_point now) {
  std::vector<std::string> out;
  while (auto due = held.take_due(consumed, now)) out.push_back(due->record.title.value_or("-"));
  return out;
}

using Titles = std::vector<std::string>;

TEST(HeldNowPlaying, ReleasesInEmissionOrderOnceTheDecoderHasConsumedTheBytesBefore) {
  HeldNowPlaying held;
  held.push({titled("zero"), kT0, 0});
  EXPECT_EQ(release(held, 0, kT0), Titles{"zero"});

  held.push({titled("A"), kT0, 1000});
  held.push({titled("B"), kT0, 10});
  EXPECT_EQ(release(held, 500, kT0 + 1s), Titles{});  // B is due but may not overtake A
  EXPECT_EQ(release(held, 999, kT0 + 2s), Titles{});
  EXPECT_EQ(release(held, 1000, kT0 + 3s), (Titles{"A", "B"}));
  EXPECT_TRUE(held.empty());
}

TEST(HeldNowPlaying, ReleasesAnUpdateTheDecoderNeverReachesAfterSixtySeconds) {
  HeldNowPlaying held;
  held.push({titled("far"), kT0, 1'000'000});
  held.push({titled("later"), kT0 + 30s, 2'000'000});
  EXPECT_EQ(release(held, 0, kT0 + 59s + 999ms), Titles{});
  EXPECT_EQ(release(held, 0, kT0 + 60s), Titles{"far"});
  EXPECT_EQ(release(held, 0, kT0 + 89s), Titles{});
  EXPECT_EQ(release(held, 0, kT0 + 90s), Titles{"later"});
  // A clock that reads earlier than the emission ages nothing.
  held.push({titled("future"), kT0 + 500s, 5});
  EXPECT_EQ(release(held, 0, kT0), Titles{});
}

TEST(HeldNowPlaying, AFloodKeepsTheBacklogWithTheNewestUpdateLast) {
  HeldNowPlaying held;
  for (std::size_t i = 0; i < 3 * kNowPlayingBacklog; ++i) held.push({titled(std::to_string(i).c_str()), kT0, i});
  const Titles out = release(held, SIZE_MAX, kT0);
  ASSERT_EQ(out.size(), kNowPlayingBacklog);
  EXPECT_EQ(out[kNowPlayingBacklog - 2], std::to_string(kNowPlayingBacklog - 2));
  EXPECT_EQ(out.back(), std::to_string(3 * kNowPlayingBacklog - 1));
}

// Takes every record that waits in `rx` now.
Titles drain(Receiver<NowPlaying>& rx) {
  Titles out;
  while (auto got = rx.try_recv()) out.push_back(got->title.value_or("-"));
  return out;
}

TEST(NowPlayingOutbox, AFullChannelKeepsOnlyTheNewestRecordWaitingInOrder) {
  auto [tx, rx] = make_channel<NowPlaying>(2);
  NowPlayingOutbox outbox(std::move(tx));
  for (const char* title : {"A", "B", "C", "D"}) EXPECT_TRUE(outbox.put(titled(title)));
  EXPECT_TRUE(outbox.holds());
  EXPECT_EQ(drain(rx), (Titles{"A", "B"}));
  EXPECT_TRUE(outbox.flush());
  EXPECT_FALSE(outbox.holds());
  EXPECT_EQ(drain(rx), Titles{"D"});
  EXPECT_TRUE(outbox.flush());  // nothing waits
  rx.reset();
  EXPECT_FALSE(outbox.put(titled("E")));
}

TEST(DirectRelay, DeduplicatesAndPassesRecordsOnAtOnceWhenTheThreadCannotStart) {
  auto consumed = make_byte_counter();
  int attempts = 0;
  auto parts = make_relay(
      consumed,
      [&](const std::string& name, std::function<void()>) -> std::expected<void, std::string> {
        EXPECT_EQ(name, "stream-metadata");
        ++attempts;
        return std::unexpected(std::string("Resource temporarily unavailable"));
      },
      [] { return Clock::now(); });
  EXPECT_EQ(attempts, 1);
  EXPECT_FALSE(parts.relay.is_forward());
  emit_now_playing(parts.relay, titled("A"), 1'000'000);  // the position is not waited for
  emit_now_playing(parts.relay, titled("A"), 2'000'000);
  emit_now_playing(parts.relay, NowPlaying{"B", std::nullopt, MetadataSource::Id3v2}, 0);  // ICY active: waits
  emit_now_playing(parts.relay, NowPlaying{std::nullopt, std::nullopt, MetadataSource::Icy}, 0);
  EXPECT_EQ(parts.now_playing.try_recv(), titled("A"));
  EXPECT_EQ(parts.now_playing.try_recv(), (NowPlaying{"B", std::nullopt, MetadataSource::Id3v2}));
  EXPECT_EQ(parts.now_playing.try_recv().error(), RecvError::Empty);

  // A flood nobody takes: the channel holds the backlog, the newest record
  // waits and goes at the next emit after the checker took the others.
  for (std::size_t i = 0; i < 3 * kNowPlayingBacklog; ++i)
    emit_now_playing(parts.relay, titled(i % 2 == 0 ? "even" : "odd"), 0);
  EXPECT_EQ(drain(parts.now_playing).size(), kNowPlayingBacklog);
  emit_now_playing(parts.relay, titled("odd"), 0);  // a repeat: only the waiting record goes
  EXPECT_EQ(drain(parts.now_playing), Titles{"odd"});

  // The checker gone: emitting goes on silently.
  parts.now_playing.reset();
  emit_now_playing(parts.relay, titled("C"), 0);
}

}  // namespace
}  // namespace quillarden::stream
