#include "quillarden/station.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "quillarden/log.hpp"
#include "quillarden/thread.hpp"
#include "stream/counting_source.hpp"
#include "stream/decode/probe.hpp"
#include "stream/resolver.hpp"

namespace quillarden {

namespace {

using stream::StationStream;
using stream::decode::DecodeState;
using stream::decode::ProbeResult;

constexpr std::string_view kLogTarget = "quillarden::stream::resolver";

// Samples gathered before the meter lock is taken once.
constexpr std::size_t kBatchSamples = 4096;

// A refused or unreachable server is worth one more try; a slow one is not
// (its time-out already used up much of the start-up limit).
bool worth_retrying(const StreamError& error) {
  const HttpError* http = error.http();
  return error.kind() == StreamErrorKind::Network && http != nullptr && http->is_connect() && !http->is_timeout();
}

std::expected<StationStream, StreamError> open_with_retry(const std::string& address, const CancelHandle& token) {
  const Deadline deadline = Clock::now() + std::chrono::seconds(stream::kStartupSeconds);
  auto open = [&] { return stream::open_station(address, address, std::nullopt, stream::kMaxNesting, token, deadline); };
  auto opened = open();
  if (opened || !worth_retrying(opened.error())) return opened;
  log::write_lazy(log::Level::Debug, kLogTarget, [&] {
    return fmt::format("Could not connect to {} ({}), trying once more", address, opened.error().message());
  });
  if (!sleep_or_cancel(*token, 1)) return std::unexpected(StreamError::cancelled());
  if (Clock::now() >= *deadline) return opened;
  return open();
}

// What the format-probe thread is given: where to answer, the container hint
// and the counted stream.
struct ProbeJob {
  Sender<ProbeResult> result;
  std::optional<std::string> format_hint;
  std::unique_ptr<ByteReader> media;
};

// Fills `batch` with up to its capacity of samples; false when the stream
// ended on the way (the batch may then be short, even empty).
bool gather_batch(DecodeState& state, std::vector<float>& batch) {
  batch.clear();
  while (batch.size() < kBatchSamples) {
    if (state.sample_pos < state.samples.size()) {
      const std::size_t take = std::min(kBatchSamples - batch.size(), state.samples.size() - state.sample_pos);
      const auto first = state.samples.begin() + static_cast<std::ptrdiff_t>(state.sample_pos);
      batch.insert(batch.end(), first, first + static_cast<std::ptrdiff_t>(take));
      state.sample_pos += take;
    } else if (!stream::decode::decode_next(state)) {
      return false;
    }
  }
  return true;
}

// Everything of one station but the final drop of `events`: every local here
// (the decode state with the stream reader inside, whose drop cancels the
// token and so stops the network thread) is gone before the checker sees the
// channel disconnect.
void run_station(Sender<ProbeEvent>& events, const std::string& address, const CancelHandle& token,
                 const std::shared_ptr<LevelMeter>& meter) {
  auto opened = open_with_retry(address, token);
  if (!opened) {
    events.send(Failed{std::move(opened.error())});
    return;
  }
  StationStream station = std::move(*opened);
  std::optional<std::string> format_hint = station.info.format_hint;
  events.send(Opened{std::move(station.info)});

  ByteCounter consumed = station.consumed_bytes ? *station.consumed_bytes : make_byte_counter();
  consumed->store(0);
  std::unique_ptr<ByteReader> media =
      std::make_unique<stream::CountingSource>(std::move(station.reader), std::move(consumed));

  auto [probe_tx, probe_rx] = make_channel<ProbeResult>(1);
  // Shared only to fit a copyable thread body; the probe thread alone uses it.
  auto job = std::make_shared<ProbeJob>(std::move(probe_tx), std::move(format_hint), std::move(media));
  auto spawned = spawn_thread("format-probe", [job] {
    stream::decode::probe_format(std::move(job->result), std::move(job->format_hint), std::move(job->media));
  });
  if (!spawned) {
    events.send(Failed{StreamError::audio(fmt::format("Failed to spawn probe thread: {}", spawned.error()))});
    return;
  }

  auto answer = stream::decode::await_probe_answer(probe_rx, *token);
  if (!answer) {
    events.send(Failed{std::move(answer.error())});
    return;
  }
  DecodeState state = std::move(*answer);
  state.decoded_us = meter->decoded_us();
  meter->set_format(state.rate, state.channels);
  events.send(AudioStarted{AudioFormat{
      .codec = state.label,
      .bits_per_sample = state.bits_per_sample(),
      .sample_rate = state.rate,
      .channels = state.channels,
      .codec_label = state.codec_label,
      .frame_counts = state.frame_counts,
  }});

  std::vector<float> batch;
  batch.reserve(kBatchSamples);
  for (;;) {
    const bool full = gather_batch(state, batch);
    if (meter->stopped()) return;
    meter->add_batch(batch, state.rate, state.channels);
    if (full) continue;
    events.send(Ended{state.end_reason->take()});
    return;
  }
}

}  // namespace

void probe_station(Sender<ProbeEvent> events, std::string address, CancelHandle token,
                   std::shared_ptr<LevelMeter> meter) {
  run_station(events, address, token, meter);
  events.reset();
}

}  // namespace quillarden
