// How the HLS download loop recovers, told from outside it against the
// rewriting fixture routes: the request log with its time stamps, the bytes
// the station's reader serves, the now-playing updates with their positions
// and the text the loop leaves for the station. Stale lists, playlist
// failures with re-resolution, a switch to a backup list, a failing
// initialisation segment, and where the records sit in the byte stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream/hls/downloader.hpp"
#include "stream/hls/open.hpp"
#include "stream/hls/reader.hpp"
#include "support/hls_server.hpp"
#include "support/loop_start.hpp"

using namespace quillarden;
using namespace quillarden::stream;
using namespace quillarden::stream::hls;
using namespace std::chrono_literals;

namespace {

// Cancels a token after a while unless dropped first: every run here is bounded.
class CancelAfter {
 public:
  CancelAfter(CancelHandle token, Clock::duration after)
      : thread_([this, token = std::move(token), after] {
          std::unique_lock lock(mutex_);
          if (!woken_.wait_for(lock, after, [this] { return dropped_; })) token->cancel();
        }) {}
  ~CancelAfter() {
    {
      std::lock_guard lock(mutex_);
      dropped_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool dropped_ = false;
  std::thread thread_;  // last: it uses the members above
};

// An opened station whose reader a thread of its own drains, as the decoder
// would, until the station is dropped (which cancels its token).
class DrainedStation {
 public:
  DrainedStation(StationStream stream, CancelHandle token)
      : token_(std::move(token)), thread_([this, reader = std::move(stream.reader)] {
          std::vector<std::uint8_t> buf(65536);
          for (;;) {
            auto got = reader->read(buf);
            if (!got && got.error().kind == IoErrorKind::Interrupted) continue;
            if (!got || *got == 0) return;
          }
        }) {}
  ~DrainedStation() {
    token_->cancel();
    thread_.join();
  }
  DrainedStation(const DrainedStation&) = delete;
  DrainedStation& operator=(const DrainedStation&) = delete;

 private:
  CancelHandle token_;
  std::thread thread_;
};

// What hls_live_loop did when run as hls-downloader runs it.
struct LoopRun {
  std::expected<void, std::string> outcome;
  std::vector<std::size_t> chunk_sizes;  // in delivery order
  std::vector<NowPlayingUpdate> updates;  // in emission order
  std::optional<std::string> error_text;  // what the loop left for open_hls
};

// Runs the loop on `media` (re-resolved through `hls_address`) on this
// thread, with its chunks drained and its now-playing updates kept, until it
// ends or `limit` has passed.
LoopRun run_loop(const std::string& media, const std::string& hls_address, Clock::duration limit) {
  CancelHandle token = CancelToken::create();
  auto [segments_tx, segments_rx] = make_channel<Chunk>(kSegmentQueue);
  auto [updates_tx, updates_rx] = make_unbounded<NowPlayingUpdate>();
  DownloaderStart start = test::loop_start(std::move(segments_tx), NowPlayingRelay::forward(std::move(updates_tx)),
                                           media, hls_address, token);
  LoopRun run;
  std::thread drain([rx = std::move(segments_rx), &sizes = run.chunk_sizes]() mutable {
    while (auto chunk = rx.recv()) sizes.push_back(chunk->size());
  });
  {
    CancelAfter bound(token, limit);
    run.outcome = hls_live_loop(start);
  }
  start.segments.reset();
  drain.join();
  while (auto update = updates_rx.try_recv()) run.updates.push_back(std::move(*update));
  run.error_text = start.error_slot->take();
  return run;
}

class HlsLoopRecovery : public test::HlsServerTest {
 protected:
  static std::unique_ptr<DrainedStation> open_drained(const std::string& hls_address, const std::string& media) {
    CancelHandle token = CancelToken::create();
    auto opened = open_hls(hls_address, hls_address, media, token, Clock::now() + 12s);
    if (!opened) {
      ADD_FAILURE() << media << ": " << opened.error().message();
      return nullptr;
    }
    return std::make_unique<DrainedStation>(std::move(*opened), token);
  }

  static std::string path_of(const test::HlsRequest& r) { return r.target.substr(0, r.target.find('?')); }

  // The numbers N of the requests of `prefix` + "N.ts" in `log`, in order.
  static std::vector<int> segments_under(const std::vector<test::HlsRequest>& log, const std::string& prefix) {
    std::vector<int> out;
    for (const auto& r : log) {
      const std::string path = path_of(r);
      if (path.starts_with(prefix) && path.ends_with(".ts"))
        out.push_back(std::stoi(path.substr(prefix.size(), path.size() - prefix.size() - 3)));
    }
    return out;
  }

  // The time stamps of the requests of `path` in `log`.
  static std::vector<std::int64_t> times_of(const std::vector<test::HlsRequest>& log, const std::string& path) {
    std::vector<std::int64_t> out;
    for (const auto& r : log) {
      if (path_of(r) == path) out.push_back(r.ms);
    }
    return out;
  }

  // Each gap between neighbours of `times` is its expected length, give or
  // take what a loaded machine adds.
  static void expect_gaps(const std::vector<std::int64_t>& times, const std::vector<std::int64_t>& expected,
                          const std::string& what) {
    ASSERT_GT(times.size(), expected.size()) << what << ": " << ::testing::PrintToString(times);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::int64_t gap = times[i + 1] - times[i];
      EXPECT_GE(gap, expected[i] - 100) << what << ", gap " << i << ": " << ::testing::PrintToString(times);
      EXPECT_LT(gap, expected[i] + 900) << what << ", gap " << i << ": " << ::testing::PrintToString(times);
    }
  }
};

}  // namespace

TEST_F(HlsLoopRecovery, AStaleListIsReloadedAtHalfTheIntervalAtMostThreeTimesInARow) {
  // The list holds segments 0 to 2 and never grows; the reloads after the
  // first answer it without segment 2, as a lagging edge server would. A
  // stale copy passed over leaves the seen set alone; one read as it is drops
  // segment 2 from it, which is then fetched again when it comes back.
  struct Case {
    const char* name;
    int stale_copies;
    std::vector<int> segments;  // fetched, in order
  };
  const Case cases[] = {
      {"three", 3, {0, 1, 2}},    // all passed over
      {"four", 4, {0, 1, 2, 2}},  // the fourth in a row is read as it is
  };
  std::vector<std::unique_ptr<DrainedStation>> stations;  // all at once: the test waits once
  for (const Case& c : cases) {
    const std::string address =
        list_in(case_session(c.name), "ts/live.m3u8", "stop=0&target=2&stale=" + std::to_string(c.stale_copies));
    stations.push_back(open_drained(address, address));
    ASSERT_TRUE(stations.back()) << c.name;
  }
  std::this_thread::sleep_for(7500ms);  // the reloads at 0, 2, 3, 4, 5 and 6 s
  stations.clear();
  for (const Case& c : cases) {
    const auto log = requests(case_session(c.name));
    // The full interval after the first load, then half of it for each stale copy.
    expect_gaps(times_of(log, "/hls/ts/live.m3u8"), {2000, 1000, 1000, 1000}, c.name);
    EXPECT_EQ(segments_under(log, "/hls/ts/seg/"), c.segments) << c.name;
  }
}

TEST_F(HlsLoopRecovery, PlaylistFailuresBackOffAndLookForTheListAnewAtTheSecondAndTheFourth) {
  // The list always answers 503, and so does the one variant of the master
  // that re-resolution reads.
  const std::string media = list("ts/live.m3u8", "list_status=503");
  const auto run = run_loop(media, list("ts/master.m3u8", "list_status=503"), 15500ms);
  EXPECT_TRUE(run.outcome) << run.outcome.error();  // ended by the bound
  EXPECT_EQ(run.error_text, "HLS playlist " + media + ": HTTP 503 Service Unavailable");

  // The loop's reloads, and whether a re-resolution (the master, then its
  // variant) followed each.
  const auto log = requests();
  std::vector<std::int64_t> reloads;
  std::vector<bool> looked_anew;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const std::string path = path_of(log[i]);
    if (path == "/hls/ts/live.m3u8") {
      reloads.push_back(log[i].ms);
      looked_anew.push_back(false);
    } else if (path == "/hls/ts/master.m3u8") {
      ASSERT_FALSE(looked_anew.empty());
      looked_anew.back() = true;
      ASSERT_LT(i + 1, log.size());
      EXPECT_EQ(path_of(log[i + 1]), "/hls/ts/live.m3u8");
      ++i;  // the variant, requested by the re-resolution
    }
  }
  EXPECT_EQ(looked_anew, (std::vector<bool>{false, true, false, true}));
  expect_gaps(reloads, {2000, 4000, 8000}, "pauses");
}

TEST_F(HlsLoopRecovery, ASwitchToABackupListResumesAfterTheLastDeliveredSegment) {
  // The primary list delivers segments 7 to 9 and then answers 503. At the
  // second failure in a row re-resolution reaches the backup copy in another
  // directory, whose window has grown meanwhile (segments 4 to 13 or so).
  // With the same query the segment and query match; with another query only
  // the segment name does, and it is the only one of that name.
  struct Case {
    const char* name;
    const char* master_query;
  };
  const Case cases[] = {{"same_query", ""}, {"other_query", "&mirror=1"}};
  const std::string query = "window=10&every=1&target=1&list_status=503&list_status_after=1";
  std::vector<std::unique_ptr<DrainedStation>> stations;
  for (const Case& c : cases) {
    const std::string session_name = case_session(c.name);
    stations.push_back(open_drained(list_in(session_name, "ts/backup/master.m3u8", query + c.master_query),
                                    list_in(session_name, "ts/live.m3u8", query)));
    ASSERT_TRUE(stations.back()) << c.name;
  }
  std::this_thread::sleep_for(6s);  // delivered at 0 s, failures at 2 and 4 s, the backup right after
  stations.clear();
  for (const Case& c : cases) {
    const auto log = requests(case_session(c.name));
    EXPECT_EQ(segments_under(log, "/hls/ts/seg/"), (std::vector<int>{7, 8, 9})) << c.name;
    const std::vector<int> backup = segments_under(log, "/hls/ts/backup/seg/");
    ASSERT_FALSE(backup.empty()) << c.name;
    for (std::size_t i = 0; i < backup.size(); ++i)
      EXPECT_EQ(backup[i], 10 + static_cast<int>(i)) << c.name << ": " << ::testing::PrintToString(backup);
  }
}

TEST_F(HlsLoopRecovery, AFailedInitSegmentIsFetchedAgainAndNoSegmentGoesWithoutIt) {
  struct Case {
    const char* name;
    const char* query;
    bool opens;
  };
  const Case cases[] = {
      {"once", "init_status=503&init_failures=1", true},  // fetched again after 2 s, then the segments
      {"always", "init_status=404", false},               // no segment is ever fetched
  };
  for (const Case& c : cases) {
    const std::string session_name = case_session(c.name);
    const std::string address = list_in(session_name, "fmp4/live.m3u8", c.query);
    CancelHandle token = CancelToken::create();
    auto opened = open_hls(address, address, address, token, Clock::now() + (c.opens ? 12s : 3s));
    if (c.opens) {
      ASSERT_TRUE(opened) << c.name << ": " << opened.error().message();
      std::vector<std::uint8_t> head(8);
      for (std::size_t got = 0; got < head.size();) {
        auto n = opened->reader->read(std::span(head).subspan(got));
        if (!n && n.error().kind == IoErrorKind::Interrupted) continue;
        ASSERT_TRUE(n && *n > 0) << c.name;
        got += *n;
      }
      EXPECT_EQ(std::string(head.begin() + 4, head.end()), "ftyp") << c.name;  // the map, in front
      opened->reader.reset();
    } else {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error().message(), "Stream error: HLS init segment " + url("/hls/fmp4/init.mp4") +
                                              "?session=" + session_name + "&" + c.query + ": HTTP 404 Not Found");
    }
    std::vector<std::string> paths;  // segments as "seg"
    for (const auto& r : requests(session_name)) {
      const std::string path = path_of(r);
      paths.push_back(path.starts_with("/hls/fmp4/seg/") ? "seg" : path);
    }
    const std::vector<std::string> retried = {"/hls/fmp4/live.m3u8", "/hls/fmp4/init.mp4", "/hls/fmp4/live.m3u8",
                                              "/hls/fmp4/init.mp4"};
    ASSERT_GE(paths.size(), retried.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 4), retried) << c.name;
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "seg") - paths.begin(),
              c.opens ? 4 : static_cast<std::ptrdiff_t>(paths.size()))
        << c.name << ": " << ::testing::PrintToString(paths);
    expect_gaps(times_of(requests(session_name), "/hls/fmp4/init.mp4"), {2000}, c.name);
  }
}

TEST_F(HlsLoopRecovery, NowPlayingRecordsSitAtTheFirstByteOfTheirSegment) {
  // Finished lists of three segments with EXTINF titles ("Song N"), some with
  // timed metadata of their own: ID3 in PES packets, emsg boxes, ID3 tags in
  // raw segments. The fragmented MP4 list puts its map in front of the first
  // chunk, which moves every later position.
  struct Case {
    const char* kind;
    const char* timed_title;  // how the titles of the timed records begin; none without
  };
  const Case cases[] = {
      {"ts", nullptr}, {"fmp4", nullptr}, {"id3ts", "Tag "}, {"emsg", "Emsg "}, {"raw", "Raw Song"},
  };
  for (const Case& c : cases) {
    const std::string address =
        list_in(case_session(c.kind), std::string(c.kind) + "/live.m3u8", "mode=vod&count=3&titles=1");
    const auto run = run_loop(address, address, 10s);
    ASSERT_TRUE(run.outcome) << c.kind << ": " << run.outcome.error();
    ASSERT_EQ(run.chunk_sizes.size(), 3U) << c.kind;
    std::vector<std::uint64_t> starts = {0};  // of each chunk in the byte stream
    for (std::size_t size : run.chunk_sizes) starts.push_back(starts.back() + size);

    // Per segment its playlist title first, then its timed records, all at
    // the segment's first byte.
    std::size_t next = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_LT(next, run.updates.size()) << c.kind << ", segment " << i;
      const NowPlayingUpdate& title = run.updates[next++];
      EXPECT_EQ(title.record.title, "Song " + std::to_string(i)) << c.kind;
      EXPECT_EQ(title.record.source, MetadataSource::HlsPlaylist) << c.kind;
      EXPECT_EQ(title.position, starts[i]) << c.kind << ", segment " << i;
      std::size_t timed = 0;
      for (; next < run.updates.size() && run.updates[next].record.source != MetadataSource::HlsPlaylist; ++next) {
        const NowPlayingUpdate& record = run.updates[next];
        EXPECT_EQ(record.position, starts[i]) << c.kind << ", segment " << i;
        EXPECT_TRUE(c.timed_title && record.record.title && record.record.title->starts_with(c.timed_title))
            << c.kind << ": " << record.record.title.value_or("(none)");
        ++timed;
      }
      EXPECT_EQ(timed > 0, c.timed_title != nullptr) << c.kind << ", segment " << i;
    }
    EXPECT_EQ(next, run.updates.size()) << c.kind;
  }
}
