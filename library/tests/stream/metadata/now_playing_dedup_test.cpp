// De-duplication by source priority.
#include "stream/metadata/now_playing_dedup.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quillarden::stream {
namespace {

NowPlaying titled(const char* title, MetadataSource source, std::optional<std::string> artist = std::nullopt) {
  return NowPlaying{title, std::move(artist), source};
}
// With neither title nor artist, a record says that its source shows nothing any more.
NowPlaying cleared(MetadataSource source) { return NowPlaying{std::nullopt, std::nullopt, source}; }

// One offered record and what offer() must return for it; nullopt means nothing is sent on.
struct Step {
  NowPlaying offered;
  std::optional<NowPlaying> sent;
};

// One dedup lives through all the steps of a run, so each expectation depends on the steps before
// it. A new run starts from an empty state.
void run_steps(const char* what, const std::vector<Step>& steps) {
  NowPlayingDedup dedup;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(dedup.offer(steps[i].offered), steps[i].sent) << what << ", step " << i + 1;
  }
}

constexpr auto kIcy = MetadataSource::Icy;
constexpr auto kId3 = MetadataSource::Id3v2;
constexpr auto kId3v1 = MetadataSource::Id3v1;
constexpr auto kHls = MetadataSource::HlsPlaylist;

// A record from a source at least as strong as the active one takes over, and a weaker one waits.
// Only one record waits, and a newer one replaces it whatever its priority. When the active source
// clears, the waiting record is sent unless it equals the last one sent.
TEST(NowPlayingDedup, DropsRepeatsAndLetsTheStrongerSourceOutrank) {
  run_steps("the same ICY title twice",
            {{titled("A", kIcy), titled("A", kIcy)}, {titled("A", kIcy), std::nullopt}});
  // The second step sends nothing but still changes the state: the active source moves up to ICY
  // even though the texts are a repeat.
  run_steps("the same record from ID3v2, then ICY: one record, ICY becomes active",
            {{titled("A", kId3, "X"), titled("A", kId3, "X")},
             {titled("A", kIcy, "X"), std::nullopt},
             {titled("B", kId3), std::nullopt},  // ICY is active now: waits
             {cleared(kIcy), titled("B", kId3)}});
  run_steps("an ID3 title while ICY shows one waits for ICY to clear",
            {{titled("A", kIcy), titled("A", kIcy)},
             {titled("B", kId3), std::nullopt},
             {cleared(kIcy), titled("B", kId3)}});
  run_steps("the waiting record equal to the last one sent is not sent again",
            {{titled("A", kIcy), titled("A", kIcy)}, {titled("A", kId3), std::nullopt}, {cleared(kIcy), std::nullopt}});
  run_steps("only the latest weaker record waits",
            {{titled("A", kIcy), titled("A", kIcy)},
             {titled("B", kHls), std::nullopt},
             {titled("C", kId3v1), std::nullopt},
             {cleared(kIcy), titled("C", kId3v1)}});
  // The third step shows that the ignored clear left both the active source and the last sent
  // record alone, since the repeated "A" is still dropped.
  run_steps("a cleared record from a weaker source is ignored",
            {{titled("A", kIcy), titled("A", kIcy)},
             {cleared(kId3), std::nullopt},
             {titled("A", kIcy), std::nullopt},
             {titled("B", kIcy), titled("B", kIcy)}});
  // Clearing ends the active source but not the memory of the last record sent. "A" from the
  // playlist is thus accepted as active without being sent again, and only "B" goes out.
  run_steps("a cleared record with nothing waiting sends nothing, and the same title may come back",
            {{titled("A", kId3), titled("A", kId3)},
             {cleared(kId3), std::nullopt},
             {titled("A", kHls), std::nullopt},
             {titled("B", kHls), titled("B", kHls)}});
  // The playlist record goes out at once although its source is the weakest, so the clear before
  // it left no active source behind.
  run_steps("a cleared record while inactive is ignored", {{cleared(kIcy), std::nullopt}, {titled("A", kHls), titled("A", kHls)}});
  // "H" is dropped when "B" takes over, so the final clear finds nothing to send.
  run_steps("equal priority replaces, and discards a waiting weaker record",
            {{titled("A", kId3), titled("A", kId3)},
             {titled("H", kHls), std::nullopt},
             {titled("B", kId3v1), titled("B", kId3v1)},
             {cleared(kId3), std::nullopt}});
  run_steps("a stronger record keeps a waiting record of higher priority than its own",
            {{titled("A", kIcy), titled("A", kIcy)},
             {titled("B", kId3), std::nullopt},
             {titled("C", kHls), std::nullopt},  // replaces B as the one waiting
             {cleared(kIcy), titled("C", kHls)}});
  // Title and artist decide whether a record is a repeat. The last one has no title but is not a
  // cleared record, because an artist is present, and it differs from the one before.
  run_steps("the source is not compared, artist is",
            {{titled("A", kId3, "X"), titled("A", kId3, "X")},
             {titled("A", kId3v1, "X"), std::nullopt},
             {titled("A", kId3v1, "Y"), titled("A", kId3v1, "Y")},
             {NowPlaying{std::nullopt, "Y", kId3}, NowPlaying{std::nullopt, "Y", kId3}}});
}

// Both ID3 versions share a rank, which lets either replace the other. The run above on equal
// priority relies on this.
TEST(SourcePriority, IcyOverId3OverPlaylist) {
  EXPECT_EQ(source_priority(kIcy), 2);
  EXPECT_EQ(source_priority(kId3), 1);
  EXPECT_EQ(source_priority(kId3v1), 1);
  EXPECT_EQ(source_priority(kHls), 0);
}

}  // namespace
}  // namespace quillarden::stream
