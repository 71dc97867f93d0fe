#include "check.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "classify.hpp"
#include "listening.hpp"
#include "measure.hpp"
#include "quillarden/thread.hpp"
#include "quillarden/url.hpp"
#include "quillarden/user_agent.hpp"

namespace quillarden::checker {

namespace {

using namespace std::chrono_literals;

// The listening loop wakes at least this often to advance the player and take
// in the titles.
constexpr Clock::duration kListenTick = 100ms;

CheckError check_error(ErrorCode code, std::string message) { return CheckError{code, std::nullopt, std::move(message)}; }

std::string checked_at_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return utc_timestamp(std::max<std::int64_t>(0, std::chrono::floor<std::chrono::seconds>(since_epoch).count()));
}

// Only http and https addresses with a host can be checked.
std::optional<CheckError> address_problem(std::string_view address) {
  const auto url = Url::parse(address);
  if (!url) return check_error(ErrorCode::InvalidUrl, fmt::format("Not a valid address: {}", to_string(url.error())));
  if (url->scheme() != "http" && url->scheme() != "https")
    return check_error(ErrorCode::InvalidUrl,
                       fmt::format("Only http and https addresses can be checked, not {}", url->scheme()));
  if (!url->has_host()) return check_error(ErrorCode::InvalidUrl, "The address has no host");
  return std::nullopt;
}

// The next event before the deadline, or the error that ends the check.
std::expected<ProbeEvent, CheckError> next_event(Receiver<ProbeEvent>& events, Clock::time_point deadline,
                                                 std::chrono::seconds timeout) {
  auto got = events.recv_until(deadline);
  if (got) return std::move(*got);
  if (got.error() == RecvError::Disconnected)
    return std::unexpected(check_error(ErrorCode::StreamFailed, "The check stopped unexpectedly"));
  return std::unexpected(check_error(ErrorCode::Timeout, fmt::format("No audio within {} s", timeout.count())));
}

// The error of an event that is not the one expected before the audio.
CheckError unexpected_event(ProbeEvent& event) {
  if (auto* failed = std::get_if<Failed>(&event)) return classify_error(std::move(failed->error));
  return check_error(ErrorCode::StreamFailed, "The check went wrong");
}

// What the check keeps of the opened stream.
struct OpenedStream {
  std::optional<Receiver<NowPlaying>> now_playing;
  std::optional<ByteCounter> received_bytes;
};

// What listening found, for the measurements.
struct Listened {
  Clock::time_point t0;
  std::uint64_t bytes_at_t0 = 0;
  PlayerSimulation player;
  bool window_completed = false;
  std::optional<std::string> end_reason;
};

// Listens from now until `listen` has passed or the deadline, whichever comes
// first, or until the stream ends; advances the player and takes in the
// titles at every wake-up.
Listened listen_to(Receiver<ProbeEvent>& events, OpenedStream& stream, const LevelMeter& meter,
                   NowPlayingTracker& titles, Clock::time_point deadline, const CheckSettings& settings) {
  const Clock::time_point t0 = Clock::now();
  Listened out{t0, stream.received_bytes ? (*stream.received_bytes)->load() : 0, PlayerSimulation(t0), false, {}};
  const Clock::time_point listen_end = std::min(t0 + settings.listen, deadline);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= listen_end) {
      out.window_completed = true;
      break;
    }
    const Clock::duration wait = std::min<Clock::duration>(listen_end - now, kListenTick);
    auto got = events.recv_until(Clock::now() + wait);
    bool stream_ended = false;
    if (got) {
      if (auto* ended = std::get_if<Ended>(&*got)) {
        out.end_reason = std::move(ended->reason);
        stream_ended = true;
      }
    } else if (got.error() == RecvError::Disconnected) {
      stream_ended = true;
    }
    out.player.step(Clock::now(), meter.decoded_us()->load());
    if (stream.now_playing) titles.drain(*stream.now_playing);
    if (stream_ended) break;
  }
  return out;
}

// Everything measured when listening is over, read while the decoder still
// runs: decoded time and the clock first, then one copy of the meter, the
// byte counter, and last the codec label and the frame counts.
ListeningResult measure(const Listened& listened, const OpenedStream& stream, const AudioFormat& format,
                        const LevelMeter& meter, const AudioReport& audio, double silence_db) {
  ListeningResult r;
  r.decoded_us = meter.decoded_us()->load();
  r.listened_s = std::chrono::duration<double>(Clock::now() - listened.t0).count();
  r.meter = meter.snapshot();
  if (stream.received_bytes) r.received = ReceivedBytes{listened.bytes_at_t0, (*stream.received_bytes)->load()};
  r.stalls = listened.player.stalls();
  r.stalled_s = listened.player.stalled_s();
  r.window_completed = listened.window_completed;
  r.end_reason = listened.end_reason;
  r.codec_label = format.codec_label ? format.codec_label->get() : audio.codec;
  if (format.frame_counts) {
    r.frames = format.frame_counts->good.load();
    r.decode_errors = format.frame_counts->bad.load();
  }
  r.silence_db = silence_db;
  return r;
}

// Follows a started pipeline from its first event to the end of the
// measurements. Returns the error that ended the check early, if any; the
// no-audio rule of the measurements sets its error in the report itself.
std::optional<CheckError> follow_pipeline(Receiver<ProbeEvent>& events, const LevelMeter& meter,
                                          Clock::time_point start, Clock::time_point deadline,
                                          const CheckSettings& settings, CheckReport& report) {
  auto first = next_event(events, deadline, settings.timeout);
  if (!first) return std::move(first.error());
  auto* opened = std::get_if<Opened>(&*first);
  if (opened == nullptr) return unexpected_event(*first);

  StreamInfo& info = opened->info;
  report.timing_ms.resolve = whole_ms(Clock::now() - start);
  report.stream = StreamReport{info.is_hls ? "hls" : "direct", info.resolved_url, info.content_type};
  report.station = StationReport{info.station_name, info.advertised_kbps};
  OpenedStream stream{std::move(info.now_playing), std::move(info.received_bytes)};

  auto second = next_event(events, deadline, settings.timeout);
  if (!second) return std::move(second.error());
  auto* audio_started = std::get_if<AudioStarted>(&*second);
  if (audio_started == nullptr) return unexpected_event(*second);

  const AudioFormat& format = audio_started->format;
  report.timing_ms.first_audio = whole_ms(Clock::now() - start);
  AudioReport& audio = report.audio.emplace();
  audio.codec = format.codec;
  audio.sample_rate = format.sample_rate;
  audio.channels = format.channels;
  audio.bits_per_sample = format.bits_per_sample;

  NowPlayingTracker titles;
  const Listened listened = listen_to(events, stream, meter, titles, deadline, settings);
  if (stream.now_playing) titles.drain(*stream.now_playing);
  if (const auto& record = titles.current())
    report.metadata = MetadataReport{record->title, record->artist, quillarden::report_name(record->source),
                                     titles.changes()};
  stream.now_playing.reset();

  apply_measurements(measure(listened, stream, format, meter, audio, settings.silence_db), report);
  return std::nullopt;
}

}  // namespace

std::string utc_timestamp(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds t{seconds(unix_seconds)};
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss clock{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

CheckReport check_station(const std::string& address, const CheckSettings& settings, const Pipeline& pipeline) {
  set_user_agent(kCheckerUserAgent);
  const Clock::time_point start = Clock::now();
  CheckReport report = CheckReport::create(address, checked_at_now());
  const auto finish = [&](std::optional<CheckError> error) {
    if (error) report.error = std::move(error);
    report.timing_ms.total = whole_ms(Clock::now() - start);
    apply_verdict(report);
    return std::move(report);
  };

  if (auto problem = address_problem(address)) return finish(std::move(problem));

  const Clock::time_point deadline = start + settings.timeout;
  const CancelHandle token = CancelToken::create();
  const auto meter = std::make_shared<LevelMeter>();
  auto channel = make_unbounded<ProbeEvent>();
  Receiver<ProbeEvent> events = std::move(channel.second);
  auto body = [pipeline, tx = std::move(channel.first), address, token, meter]() mutable {
    pipeline(std::move(tx), std::move(address), std::move(token), std::move(meter));
  };
  // The thread is detached from the start: it is never joined and winds down
  // on its own once stopped.
  if (auto started = spawn_thread("probe-check", std::move(body)); !started)
    return finish(check_error(ErrorCode::StreamFailed, fmt::format("Could not start the check: {}", started.error())));

  std::optional<CheckError> error = follow_pipeline(events, *meter, start, deadline, settings, report);
  meter->stop();
  token->cancel();
  return finish(std::move(error));
}

void worker_loop(std::shared_ptr<WorkQueue> queue, Sender<IndexedReport> results, CheckSettings settings) {
  for (;;) {
    const std::size_t index = queue->next_index.fetch_add(1);
    if (index >= queue->stations.size()) return;
    if (!results.send(IndexedReport(index, check_station(queue->stations[index], settings)))) return;
  }
}

}  // namespace quillarden::checker
