// The release rule of held now-playing updates, and the direct relay used
// when the forwarder thread cannot start.
#include <gtest/gtest.h>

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

  // The checker gone: emitting goes on silently.
  parts.now_playing.reset();
  emit_now_playing(parts.relay, titled("C"), 0);
}

}  // namespace
}  // namespace quillarden::stream
