// The station pipeline end to end, on its own probe-check thread, against
// servers on loopback (routes_playlist.py): the events, their order, the retry,
// the stop flag and the drop that stops the network thread.
#include "quillarden/station.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "quillarden/log.hpp"
#include "quillarden/thread.hpp"
#include "support/fixture_server.hpp"
#include "support/loopback.hpp"

using namespace quillarden;
using namespace std::chrono_literals;

namespace {

const char* event_name(const ProbeEvent& e) {
  return std::visit(
      [](const auto& v) -> const char* {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Opened>) return "Opened";
        if constexpr (std::is_same_v<T, AudioStarted>) return "AudioStarted";
        if constexpr (std::is_same_v<T, Ended>) return "Ended";
        return "Failed";
      },
      e);
}

class Station : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test::FixtureServer::create({.routes = {"servers.routes_playlist"}});
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
  }

  // Starts probe_station on its own thread, as the checker does.
  void start(std::string address) {
    auto [tx, rx] = make_unbounded<ProbeEvent>();
    events_ = std::move(rx);
    started_at_ = Clock::now();
    auto spawned = spawn_thread("probe-check", [tx = std::move(tx), address = std::move(address), token = token_,
                                                meter = meter_]() mutable {
      probe_station(std::move(tx), std::move(address), std::move(token), std::move(meter));
    });
    ASSERT_TRUE(spawned) << spawned.error();
  }

  // The next event, or nothing once the pipeline has dropped its sender.
  std::optional<ProbeEvent> next(Clock::duration within = 20s) {
    auto got = events_.recv_timeout(within);
    if (!got && got.error() == RecvError::TimedOut) ADD_FAILURE() << "no event within the wait";
    if (!got) return std::nullopt;
    return std::move(*got);
  }

  // Every event until the pipeline ends.
  std::vector<ProbeEvent> all_events() {
    std::vector<ProbeEvent> out;
    while (auto e = next()) out.push_back(std::move(*e));
    return out;
  }

  static std::string names(const std::vector<ProbeEvent>& events) {
    std::string out;
    for (const auto& e : events) out += std::string(out.empty() ? "" : " ") + event_name(e);
    return out;
  }

  std::optional<test::FixtureServer> server_;
  CancelHandle token_ = CancelToken::create();
  std::shared_ptr<LevelMeter> meter_ = std::make_shared<LevelMeter>();
  Receiver<ProbeEvent> events_;
  Clock::time_point started_at_;
};

}  // namespace

TEST_F(Station, AFiniteFilePlaysToACleanEnd) {
  start(server_->url("/pls/one.pls"));
  auto events = all_events();
  ASSERT_EQ(names(events), "Opened AudioStarted Ended");

  const StreamInfo& info = std::get<Opened>(events[0]).info;
  EXPECT_EQ(info.requested_url, server_->url("/pls/one.pls"));
  EXPECT_EQ(info.resolved_url, server_->url("/audio/tone.wav"));
  EXPECT_EQ(info.content_type, "audio/wav");
  ASSERT_TRUE(info.received_bytes);

  const AudioFormat& format = std::get<AudioStarted>(events[1]).format;
  EXPECT_EQ(format.codec, "PCM 16-bit");
  EXPECT_EQ(format.sample_rate, 8000u);
  EXPECT_EQ(format.channels, 1u);
  EXPECT_EQ(format.bits_per_sample, 16u);
  EXPECT_EQ(std::get<Ended>(events[2]).reason, std::nullopt);

  // One second of mono 8 kHz: exactly one window, all of it in the meter.
  const LevelSnapshot level = meter_->snapshot();
  EXPECT_EQ(level.window, 8000u);
  EXPECT_EQ(level.windows.size(), 1u);
  EXPECT_EQ(level.count, 0u);
  EXPECT_NEAR(level.peak, 12000.0 / 32768.0, 0.01);
  EXPECT_GT(format.frame_counts->good.load(), 0u);
  EXPECT_EQ(format.frame_counts->bad.load(), 0u);
  EXPECT_LE(meter_->decoded_us()->load(), 1'000'000u);
  EXPECT_EQ(info.received_bytes.value()->load(), 16044u);
  // Dropping the stream reader cancelled the station token.
  EXPECT_TRUE(token_->is_cancelled());
}

TEST_F(Station, AStreamThatEndsOnABatchBoundaryLosesNoSample) {
  start(server_->url("/audio/two_batches.wav"));
  auto events = all_events();
  ASSERT_EQ(names(events), "Opened AudioStarted Ended");
  EXPECT_EQ(std::get<Ended>(events[2]).reason, std::nullopt);
  // Exactly two full batches of 4096: one 8000-sample window and 192 more.
  const LevelSnapshot level = meter_->snapshot();
  EXPECT_EQ(level.windows.size(), 1u);
  EXPECT_EQ(level.count, 192u);
}

TEST_F(Station, ARefusedConnectionIsTriedOnceMoreASecondLater) {
  char log_path[] = "/tmp/quillarden-station-log-XXXXXX";
  const int log_fd = ::mkstemp(log_path);
  ASSERT_GE(log_fd, 0);
  log::install("error,quillarden::stream::resolver=debug", log::Style::Never, log_fd);

  const std::string address = "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/live";
  start(address);
  auto events = all_events();
  const auto took = Clock::now() - started_at_;
  ASSERT_EQ(names(events), "Failed");
  EXPECT_EQ(std::get<Failed>(events[0]).error.message(), "Could not connect to 127.0.0.1");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);

  std::ifstream in(log_path);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::close(log_fd);
  ::unlink(log_path);
  EXPECT_EQ(logged, "Could not connect to " + address + " (Could not connect to 127.0.0.1), trying once more\n");
}

TEST_F(Station, ACancelDuringTheRetryPauseEndsAtOnce) {
  start("http://127.0.0.1:" + std::to_string(test::refused_port()) + "/live");
  std::this_thread::sleep_for(300ms);
  token_->cancel();
  auto events = all_events();
  ASSERT_EQ(names(events), "Failed");
  EXPECT_EQ(std::get<Failed>(events[0]).error.kind(), StreamErrorKind::Cancelled);
  EXPECT_LT(Clock::now() - started_at_, 900ms);
}

TEST_F(Station, ACancelWhileTheFormatIsProbedEndsWithTheProbesOwnFailure) {
  // The cancel makes the stream reader fail under the probe, whose answer
  // says so; the pipeline reports that, not a bare cancel.
  start(server_->url("/audio/drip.wav"));
  auto opened = next();
  ASSERT_TRUE(opened && std::holds_alternative<Opened>(*opened)) << (opened ? event_name(*opened) : "none");
  std::this_thread::sleep_for(300ms);
  const auto cancelled_at = Clock::now();
  token_->cancel();
  auto events = all_events();
  EXPECT_LT(Clock::now() - cancelled_at, 1s);
  ASSERT_EQ(names(events), "Failed");
  const StreamError& error = std::get<Failed>(events[0]).error;
  EXPECT_EQ(error.kind(), StreamErrorKind::Decode) << error.message();
  EXPECT_TRUE(error.text().starts_with("Probe error: ")) << error.message();
}

TEST_F(Station, AConnectionThatTimesOutIsNotRetried) {
  // The pipeline's connect waits out its whole connect limit.
  const test::UnansweredListener listener;
  start("http://127.0.0.1:" + std::to_string(listener.port()) + "/live");
  auto events = all_events();
  const auto took = Clock::now() - started_at_;
  ASSERT_EQ(names(events), "Failed");
  const StreamError& error = std::get<Failed>(events[0]).error;
  ASSERT_EQ(error.kind(), StreamErrorKind::Network);
  EXPECT_TRUE(error.http()->is_timeout());
  // One connect limit of 10 s; a retry would have added the 1 s pause and a
  // second try until the start-up limit, 12 s in all.
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 11500ms);
}

TEST_F(Station, OtherFailuresAreNotRetried) {
  start(server_->url("/missing"));
  auto events = all_events();
  ASSERT_EQ(names(events), "Failed");
  EXPECT_EQ(std::get<Failed>(events[0]).error.message(), "Stream error: HTTP 404 Not Found");
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(Station, AStreamThatIsNotAudioOpensThenFails) {
  start(server_->url("/audio/junk"));
  auto events = all_events();
  ASSERT_EQ(names(events), "Opened Failed");
  const StreamError& error = std::get<Failed>(events[1]).error;
  EXPECT_EQ(error.kind(), StreamErrorKind::Decode);
  EXPECT_TRUE(error.text().starts_with("Probe error: ")) << error.message();
}

TEST_F(Station, TheStopFlagEndsDecodingWithoutAnEvent) {
  start(server_->url("/m3u/live.m3u"));
  auto opened = next();
  ASSERT_TRUE(opened && std::holds_alternative<Opened>(*opened));
  auto audio = next();
  ASSERT_TRUE(audio && std::holds_alternative<AudioStarted>(*audio)) << (audio ? event_name(*audio) : "none");
  std::this_thread::sleep_for(600ms);
  meter_->stop();
  const auto stopped_at = Clock::now();
  auto after = next(5s);
  EXPECT_FALSE(after) << event_name(*after);
  // A live stream at real-time pace delivers a batch about every half second.
  EXPECT_LT(Clock::now() - stopped_at, 2s);
  EXPECT_TRUE(token_->is_cancelled());
  EXPECT_GT(meter_->snapshot().count + meter_->snapshot().windows.size(), 0u);
}
