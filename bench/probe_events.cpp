// Runs the station pipeline on one address and prints its events with the
// seconds since the start, for the benchmark scripts and by hand:
//
//   probe_events URL [--listen SECS] [--until-audio]
//
// Lines: "<t> opened <resolved address> <content type>", "<t> audio_started
// <codec> <rate> <channels>", "<t> ended [<reason>]", "<t> failed <message>",
// and at the end "<t> done decoded_s=<s> received_bytes=<n> frames=<n>
// decode_errors=<n>". With --until-audio it stops at audio_started; otherwise
// it listens SECS (default 10) after audio started, then stops the pipeline.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>

#include "quillarden/station.hpp"
#include "quillarden/thread.hpp"

using namespace quillarden;

namespace {

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);  // the pipeline's detached threads may still be winding down
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: probe_events URL [--listen SECS] [--until-audio]\n", stderr);
    return 3;
  }
  const std::string address = argv[1];
  double listen = 10;
  bool until_audio = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--until-audio") {
      until_audio = true;
    } else if (arg == "--listen" && i + 1 < argc) {
      listen = std::strtod(argv[++i], nullptr);
    } else {
      fmt::print(stderr, "probe_events: unknown argument {}\n", arg);
      return 3;
    }
  }

  const auto start = Clock::now();
  auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  auto token = CancelToken::create();
  auto meter = std::make_shared<LevelMeter>();
  auto [tx, rx] = make_unbounded<ProbeEvent>();
  auto spawned = spawn_thread("probe-check", [tx = std::move(tx), address, token, meter]() mutable {
    probe_station(std::move(tx), address, token, meter);
  });
  if (!spawned) {
    fmt::print(stderr, "probe_events: {}\n", spawned.error());
    return 2;
  }

  std::optional<ByteCounter> received;
  std::shared_ptr<FrameCounts> frames;
  Deadline stop_at;
  int status = 0;
  for (;;) {
    auto event = rx.recv_until(stop_at);
    if (!event) break;  // stop time reached, or the pipeline ended
    if (auto* opened = std::get_if<Opened>(&*event)) {
      received = opened->info.received_bytes;
      fmt::print("{:.3f} opened {} {}\n", since(), opened->info.resolved_url, opened->info.content_type.value_or("-"));
    } else if (auto* audio = std::get_if<AudioStarted>(&*event)) {
      frames = audio->format.frame_counts;
      fmt::print("{:.3f} audio_started {} {} {}\n", since(), audio->format.codec, audio->format.sample_rate,
                 audio->format.channels);
      if (until_audio) break;
      stop_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(listen));
    } else if (auto* ended = std::get_if<Ended>(&*event)) {
      fmt::print("{:.3f} ended {}\n", since(), ended->reason.value_or(""));
    } else {
      fmt::print("{:.3f} failed {}\n", since(), std::get<Failed>(*event).error.message());
      status = 2;
    }
    std::fflush(stdout);
  }
  meter->stop();
  token->cancel();
  fmt::print("{:.3f} done decoded_s={:.3f} received_bytes={} frames={} decode_errors={}\n", since(),
             static_cast<double>(meter->decoded_us()->load()) / 1e6, received ? received.value()->load() : 0,
             frames ? frames->good.load() : 0, frames ? frames->bad.load() : 0);
  finish(status);
}
