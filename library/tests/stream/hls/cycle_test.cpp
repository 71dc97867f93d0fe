// What one reload decides: usable segments, the start position, encryption,
// the segment map and the pauses.
#include "stream/hls/cycle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/hls/playlist.hpp"

using namespace quillarden;
using namespace quillarden::stream::hls;

namespace {

// Fills the segments directly instead of going through the parser, so blank, padded or malformed
// addresses reach the code under test exactly as written.
MediaPlaylist playlist_of(const std::vector<std::string>& uris) {
  MediaPlaylist playlist;
  for (const std::string& uri : uris) playlist.segments.push_back({.uri = uri});
  return playlist;
}

// A text that does not parse as a media playlist marks the test as failed and yields an empty
// list, so the remaining rows of a table still run. ASSERT macros cannot be used here because the
// function returns a value.
MediaPlaylist parsed(std::string_view text) {
  auto playlist = parse_playlist(text);
  if (!playlist || !std::holds_alternative<MediaPlaylist>(*playlist)) {
    ADD_FAILURE() << "not a media playlist: " << text;
    return {};
  }
  return std::get<MediaPlaylist>(std::move(*playlist));
}

std::vector<std::string> addresses(const std::vector<UsableSegment>& usable) {
  std::vector<std::string> out;
  for (const UsableSegment& u : usable) out.push_back(u.address);
  return out;
}

const Url kBase = *Url::parse("http://origin.example/live/list.m3u8?token=1");

}  // namespace

TEST(UsableSegments, OnlyAddressesAreTakenResolvedAgainstTheList) {
  // Three of the nine entries survive. Blank ones, stray attribute text and the unclosed IPv6
  // bracket are skipped without failing the list. An equals sign alone does not disqualify an
  // address: "/abs/b.ts?x=1" stays, while the last entry, with quotes after its equals sign, goes.
  const MediaPlaylist playlist = playlist_of({"  a.ts  ", "", "   ", "TYPE=AUDIO,URI=\"x.ts\"", "NAME='y'",
                                              "/abs/b.ts?x=1", "https://cdn.example/c.ts", "http://[::1", "d.ts=\"\""});
  EXPECT_EQ(addresses(usable_segments(playlist, kBase)),
            (std::vector<std::string>{"http://origin.example/live/a.ts", "http://origin.example/abs/b.ts?x=1",
                                      "https://cdn.example/c.ts"}));
}

TEST(EncryptionMethod, TheFirstMethodOtherThanNoneRefusesTheList) {
  // A key counts only through the segments it applies to, so one that is replaced or ends the list
  // before a segment appears has no effect. A key without METHOD gives an empty string rather than
  // nullopt, so a caller must test for presence, not for emptiness, to notice it.
  const struct {
    const char* what;
    std::string_view text;
    std::optional<std::string_view> want;
  } cases[] = {
      {"no key", "#EXTM3U\na.ts\nb.ts\n", std::nullopt},
      {"NONE throughout", "#EXTM3U\n#EXT-X-KEY:METHOD=NONE\na.ts\n#EXT-X-KEY:METHOD=NONE\nb.ts\n", std::nullopt},
      {"the first other method, in segment order",
       "#EXTM3U\n#EXT-X-KEY:METHOD=NONE\na.ts\n#EXT-X-KEY:METHOD=SAMPLE-AES\nb.ts\n#EXT-X-KEY:METHOD=AES-128\nc.ts\n",
       "SAMPLE-AES"},
      {"a key without METHOD", "#EXTM3U\n#EXT-X-KEY:URI=\"k\"\na.ts\n", ""},
      {"a key no segment follows", "#EXTM3U\na.ts\n#EXT-X-KEY:METHOD=AES-128\n", std::nullopt},
      {"a key overridden before any segment", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\n#EXT-X-KEY:METHOD=NONE\na.ts\n",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(encryption_method(parsed(c.text)), c.want) << c.what;
}

TEST(InitAddress, TheFirstMapResolvedOrNone) {
  // The first map found in segment order decides alone. If its address does not resolve, the
  // result is none, even when a later segment carries a good map.
  const struct {
    const char* what;
    std::string_view text;
    std::optional<std::string> want;
  } cases[] = {
      {"no map", "#EXTM3U\na.m4s\nb.m4s\n", std::nullopt},
      {"the second segment's map, trimmed", "#EXTM3U\na.m4s\n#EXT-X-MAP:URI=\" init.mp4 \"\nb.m4s\n",
       "http://origin.example/live/init.mp4"},
      {"the first map that does not resolve", "#EXTM3U\n#EXT-X-MAP:URI=\"http://[::1\"\na.m4s\n"
       "#EXT-X-MAP:URI=\"init.mp4\"\nb.m4s\n", std::nullopt},
      {"a map no segment follows", "#EXTM3U\na.m4s\n#EXT-X-MAP:URI=\"init.mp4\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = init_address(parsed(c.text), kBase);
    EXPECT_EQ(got ? std::optional(got->href()) : std::nullopt, c.want) << c.what;
  }
}

TEST(StartPosition, LiveListsStartAtTheirLastThreeAndSwitchesResumeAfterTheLastDelivered) {
  const auto ten = usable_segments(
      playlist_of({"s0.ts", "s1.ts", "s2.ts", "s3.ts", "s4.ts", "s5.ts", "s6.ts", "s7.ts", "s8.ts", "s9.ts"}), kBase);
  const auto two = usable_segments(playlist_of({"s0.ts", "s1.ts"}), kBase);
  // Two entries share the name s5.ts and differ only in their query, while s4.ts occurs once. That
  // separates an exact match from one by name alone.
  const auto queried = usable_segments(
      playlist_of({"https://b.example/x/s4.ts?t=9", "https://b.example/x/s5.ts?t=1", "https://b.example/x/s5.ts?t=2"}),
      kBase);
  struct Case {
    const char* what;
    // A reference, so the lists have to be named variables that outlive the table; a temporary
    // would dangle.
    const std::vector<UsableSegment>& usable;
    bool switched, first_load, end_list;
    std::optional<std::string> delivered;
    std::size_t expected;
  };
  // A live start is the size minus three, 10 - 3 = 7, and stops at 0 for shorter lists. A match
  // resumes one past its index: s4.ts at index 4 gives 5, and s5.ts?t=2 at index 2 gives 3, the
  // list's size, so nothing is left to play yet. With t=7 two names fit and neither is chosen, so
  // the live rule applies: 3 - 3 = 0.
  const Case cases[] = {
      {"first live load", ten, false, true, false, {}, 7},
      {"first load of a short live list", two, false, true, false, {}, 0},
      {"first load of a finished list", ten, false, true, true, {}, 0},
      {"a later load", ten, false, false, false, {}, 0},
      {"switch: after the same name on another host", ten, true, false, false, "https://cdn.example/other/s4.ts", 5},
      {"switch: nothing matches, live", ten, true, false, false, "http://origin.example/live/zz.ts", 7},
      {"switch: nothing matches, finished", ten, true, false, true, "http://origin.example/live/zz.ts", 0},
      {"switch: no delivery yet", ten, true, false, false, {}, 7},
      {"switch: segment and query match", queried, true, false, false, "http://a.example/s5.ts?t=2", 3},
      {"switch: the only one of that name, query aside", queried, true, false, false, "http://a.example/s4.ts?t=1", 1},
      {"switch: two of that name, query aside", queried, true, false, false, "http://a.example/s5.ts?t=7", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(start_position(c.usable, c.switched, c.first_load, c.end_list, c.delivered), c.expected) << c.what;
  }
}

TEST(Pauses, FollowTheTargetDurationClampedAndHalvedWhenNothingCame) {
  struct Case {
    std::uint64_t target;
    bool end_list, attempted;
    std::uint64_t expected;
  };
  // The target is clamped to 2 through 60 before it is halved: 100 becomes 60 and then 30, not 50,
  // and 0 becomes 2 and then 1. Halving rounds down, so 3 gives 1. A finished list pauses for 1
  // whatever the other two values are.
  const Case cases[] = {{0, false, true, 2},     {0, false, false, 1}, {1, false, true, 2},
                        {3, false, true, 3},     {3, false, false, 1}, {100, false, true, 60},
                        {100, false, false, 30}, {6, true, true, 1},   {6, true, false, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(cycle_pause(c.target, c.end_list, c.attempted), c.expected)
        << c.target << " " << c.end_list << " " << c.attempted;
  }
  // The pause doubles from 2 with each failure and stays at 10 from the fourth on, where doubling
  // would give 16.
  const std::uint64_t backoff[] = {2, 4, 8, 10, 10, 10, 10};
  for (std::uint32_t n = 0; n < 7; ++n) EXPECT_EQ(failure_pause(n), backoff[n]) << n;
  // A huge count must still give the cap; doubling or shifting by the raw count would overflow
  // long before this.
  EXPECT_EQ(failure_pause(4'000'000'000U), 10U);
}
