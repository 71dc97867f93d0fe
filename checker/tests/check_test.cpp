/*
 * Tests the check without a network, using addresses it refuses or a scripted pipeline in place of
 * the real one. A Script sends chosen ProbeEvents and fills the LevelMeter, check_station() turns
 * them into a report, and the test compares that report. Dropping the sender stands for a pipeline
 * that has ended, keeping it for one that is still running. Deadlines pass in real time, so the
 * tests bound durations instead of expecting exact ones.
 */
#include "check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillarden/user_agent.hpp"

using namespace quillarden;
using namespace quillarden::checker;

TEST(CheckedAt, UtcCalendarTimeOfUnixSeconds) {
  EXPECT_EQ(utc_timestamp(0), "1970-01-01T00:00:00Z");
  // 11016 whole days after the epoch: 10957 up to 1 January 2000, then 31 + 28. The year 2000 has
  // a leap day because it is divisible by 400.
  EXPECT_EQ(utc_timestamp(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(utc_timestamp(1798761599), "2026-12-31T23:59:59Z");
  EXPECT_EQ(utc_timestamp(253402300799), "9999-12-31T23:59:59Z");
}

TEST(CheckStation, AddressesThatCannotBeCheckedEndAtOnceWithTheirMessage) {
  struct Case {
    std::string address;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ftp://example.org/", "Only http and https addresses can be checked, not ftp"},
      {"example.org/live", "Not a valid address: relative URL without a base"},
      {"http://", "Not a valid address: empty host"},
      {"https://example.org:70000/", "Not a valid address: invalid port number"},
      {"data:,x", "Only http and https addresses can be checked, not data"},
  };
  for (const auto& c : cases) {
    const CheckReport r = check_station(c.address, CheckSettings{});
    EXPECT_EQ(r.url, c.address);
    // An assertion that ends the test, since the next lines dereference the error.
    ASSERT_TRUE(r.error.has_value()) << c.address;
    EXPECT_EQ(r.error->code, ErrorCode::InvalidUrl);
    EXPECT_EQ(r.error->message, c.message);
    EXPECT_EQ(r.status, CheckStatus::Down);
    EXPECT_EQ(r.summary, c.message);
    EXPECT_FALSE(r.timing_ms.resolve.has_value());
    EXPECT_FALSE(r.stream.has_value());
    // The time differs from run to run, so just the length of the form "1970-01-01T00:00:00Z" is
    // compared.
    EXPECT_EQ(r.checked_at.size(), 20u);
  }
  // The first check stores the checker's user agent for every later request.
  EXPECT_EQ(user_agent(), kCheckerUserAgent);
}

TEST(WorkerLoop, EveryStationIsCheckedOnceAndSentWithItsIndex) {
  auto queue = std::make_shared<WorkQueue>();
  queue->stations = {"ftp://a/", "ftp://b/", "ftp://c/"};
  auto [tx, rx] = make_unbounded<IndexedReport>();
  // Runs on the test's own thread and returns when the stations are used up. The sender was moved
  // in, so none is left afterwards, which the last expectation checks.
  worker_loop(queue, std::move(tx), CheckSettings{});
  std::vector<std::string> urls;
  while (auto got = rx.try_recv()) {
    EXPECT_EQ(got->second.url, queue->stations[got->first]);
    urls.push_back(got->second.url);
  }
  // A single worker sends in queue order, so the whole vectors can be compared: a station skipped,
  // repeated or swapped would show.
  EXPECT_EQ(urls, queue->stations);
  EXPECT_TRUE(rx.is_disconnected());
}

namespace {

using namespace std::chrono_literals;

// One run of a scripted pipeline: what it sends, and what it saw of the check.
struct Script {
  // Sends the events (and fills the meter); may drop the sender to end early.
  std::function<void(Sender<ProbeEvent>&, LevelMeter&)> run;
  // Shared and atomic because the pipeline may still be running when check_station() returns, and
  // the test reads the flag meanwhile.
  std::shared_ptr<std::atomic<bool>> stopped_then_cancelled = std::make_shared<std::atomic<bool>>(false);

  // Runs `run`; then, while it still holds the sender, waits for the check's
  // cancel as the real pipeline does, and notes whether the meter was
  // stopped first.
  Pipeline pipeline() const {
    // Captures copies and not `this`, so the pipeline does not depend on the lifetime of the
    // Script.
    return [run = run, seen = stopped_then_cancelled](Sender<ProbeEvent> events, std::string, CancelHandle token,
                                                      std::shared_ptr<LevelMeter> meter) {
      run(events, *meter);
      // A script that dropped its sender is over and has no cancel to wait for; the flag then
      // stays false.
      if (!events.valid()) return;
      sleep_or_cancel(*token, 3600);
      // Stores false if the meter was still running when the wait ended, so the wrong order of
      // stop and cancel is noticed.
      seen->store(meter->stopped());
    };
  }
};

Opened opened() {
  StreamInfo info;
  info.resolved_url = "http://scripted.example/live";
  info.content_type = "audio/mpeg";
  return Opened{std::move(info)};
}

AudioStarted audio_started() {
  return AudioStarted{AudioFormat{"MP3", std::nullopt, 44100, 2, std::make_shared<SharedText>("MP3"),
                                  std::make_shared<FrameCounts>()}};
}

// `seconds` of a tone at -12 dBFS, decoded at once.
void decode(LevelMeter& meter, double seconds) {
  meter.set_format(44100, 2);
  // Constant samples of 0.25 have an RMS and a peak of 0.25, and 20 * log10(0.25) is about -12.04.
  // The count is frames times two channels: 3 s makes 132300 * 2 = 264600 values.
  const std::vector<float> samples(static_cast<std::size_t>(seconds * 44100) * 2, 0.25f);
  meter.add_batch(samples, 44100, 2);
  // Decoded time is counted apart from the samples, in microseconds: 3 s adds 3000000, which the
  // report gives as decoded_s 3.0.
  meter.decoded_us()->fetch_add(static_cast<std::uint64_t>(seconds * 1e6));
}

Failed failed(StreamError e) { return Failed{std::move(e)}; }

constexpr const char* kAddress = "http://scripted.example/live";

}  // namespace

TEST(CheckStation, EventsOutOfOrderOrMissingBeforeTheAudioEndTheCheckWithTheirError) {
  struct Case {
    const char* what;
    Script script;
    CheckError error;
    bool resolved;  // timing_ms.resolve present
  };
  // Takes functions that make events, so that opened and audio_started can stand in the table by
  // name and a new event is built at each send.
  const auto send = [](std::vector<std::function<ProbeEvent()>> events, bool drop) {
    return Script{[events, drop](Sender<ProbeEvent>& tx, LevelMeter&) {
      for (const auto& event : events) tx.send(event());
      // Decides between two outcomes for the same silence: a closed channel is reported as an
      // unexpected stop, an open one runs into the deadline.
      if (drop) tx.reset();
    }};
  };
  const CheckError went_wrong{ErrorCode::StreamFailed, std::nullopt, "The check went wrong"};
  const CheckError stopped{ErrorCode::StreamFailed, std::nullopt, "The check stopped unexpectedly"};
  const CheckError no_audio{ErrorCode::Timeout, std::nullopt, "No audio within 1 s"};
  const std::vector<Case> cases = {
      {"audio before the stream opened", send({audio_started}, false), went_wrong, false},
      {"an end before the stream opened", send({[] { return Ended{}; }}, false), went_wrong, false},
      {"opened twice", send({opened, opened}, false), went_wrong, true},
      {"an end before the audio", send({opened, [] { return Ended{"gone"}; }}, false), went_wrong, true},
      {"no word at all", send({}, true), stopped, false},
      {"no word after opening", send({opened}, true), stopped, true},
      {"nothing by the deadline", send({}, false), no_audio, false},
      {"no audio by the deadline", send({opened}, false), no_audio, true},
      {"a failure after opening", send({opened, [] { return failed(StreamError::stream("HTTP 503 Service Unavailable")); }}, false),
       CheckError{ErrorCode::HttpStatus, 503, "HTTP 503 Service Unavailable"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    // The deadline cases use up the 1 s timeout. The 3 s bound below catches a check that went on
    // for its 10 s of listening.
    const CheckReport r = check_station(kAddress, CheckSettings{.listen = 10s, .timeout = 1s}, c.script.pipeline());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.status, CheckStatus::Down);
    EXPECT_EQ(r.summary, c.error.message);
    // The rows with `resolved` set are those whose first event is opened, so a stream that was
    // found stays in the report even when the check fails later.
    EXPECT_EQ(r.timing_ms.resolve.has_value(), c.resolved);
    EXPECT_EQ(r.stream.has_value(), c.resolved);
    EXPECT_FALSE(r.timing_ms.first_audio.has_value());
    EXPECT_FALSE(r.audio.has_value());
  }
}

TEST(CheckStation, ADeadlineBeforeTheEndOfListeningCompletesTheWindow) {
  // listen 10 s, timeout 2 s: listening stops at the deadline and counts as
  // a whole window, so the stream has not "ended".
  Script script{[](Sender<ProbeEvent>& tx, LevelMeter& meter) {
    tx.send(opened());
    // Decoded before the audio is announced, so the full 3 s are in the meter when listening
    // begins.
    decode(meter, 3);
    tx.send(audio_started());
  }};
  const auto start = std::chrono::steady_clock::now();
  const CheckReport r = check_station(kAddress, CheckSettings{.listen = 10s, .timeout = 2s}, script.pipeline());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 3500ms);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.status, CheckStatus::Up) << r.summary;
  EXPECT_TRUE(r.problems.empty());
  ASSERT_TRUE(r.audio.has_value());
  // Listening starts almost at once and is cut at 2 s, so it lasts about 2 s. The decoded time is
  // still 3.0 s, as the script delivers it in one go.
  EXPECT_GT(r.audio->listened_s, 1.5);
  EXPECT_LT(r.audio->listened_s, 2.5);
  EXPECT_EQ(r.audio->decoded_s, 3.0);
  EXPECT_EQ(r.summary, "MP3, 44.1 kHz stereo, -12 dBFS");
  // The check stopped the meter before it cancelled the pipeline.
  for (int i = 0; i < 100 && !script.stopped_then_cancelled->load(); ++i) std::this_thread::sleep_for(10ms);
  // The loop above allows the pipeline up to 100 * 10 ms = 1 s to notice the cancel and set the
  // flag.
  EXPECT_TRUE(script.stopped_then_cancelled->load());
}

TEST(CheckStation, AnEndWhileListeningCutsTheWindowWithItsReason) {
  Script script{[](Sender<ProbeEvent>& tx, LevelMeter& meter) {
    tx.send(opened());
    decode(meter, 1);
    tx.send(audio_started());
    tx.send(Ended{"the server closed the connection"});
    tx.reset();
  }};
  // Both limits lie far beyond the script's end, so it is the Ended event that cuts the window.
  const CheckReport r = check_station(kAddress, CheckSettings{.listen = 10s, .timeout = 20s}, script.pipeline());
  EXPECT_EQ(r.status, CheckStatus::Degraded);
  ASSERT_EQ(r.problems.size(), 1u);
  // The 1.0 s is the audio decoded, not the time spent listening, which stays below 1 s because
  // the script sends everything at once.
  EXPECT_EQ(r.problems[0].message, "The stream stopped after 1.0 s: the server closed the connection");
  ASSERT_TRUE(r.audio.has_value());
  EXPECT_LT(r.audio->listened_s, 1.0);
}
