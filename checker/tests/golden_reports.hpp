// Complete reports of the kinds a run prints, built the way a check builds
// them: the measurements and the verdict run on made-up listening figures.
#pragma once

#include <string>
#include <vector>

#include "measure.hpp"
#include "report.hpp"

namespace quillarden::checker::golden {

struct NamedReport {
  std::string name;
  CheckReport report;
};

inline AudioReport started_audio(std::string codec, std::uint32_t rate, std::uint16_t channels,
                                 std::optional<std::uint32_t> bits) {
  AudioReport audio;
  audio.codec = std::move(codec);
  audio.sample_rate = rate;
  audio.channels = channels;
  audio.bits_per_sample = bits;
  return audio;
}

inline LevelSnapshot steady_meter(std::size_t seconds, double mean_square, float peak, std::uint32_t rate,
                                  std::uint16_t channels) {
  LevelSnapshot m;
  m.windows.assign(seconds, mean_square);
  m.window = std::uint64_t{rate} * channels;
  m.peak = peak;
  m.sample_rate = rate;
  m.channels = channels;
  return m;
}

// The lookup of the host failed: nothing opened.
inline CheckReport failed_before_opening() {
  auto r = CheckReport::create("http://nowhere.invalid/stream", "2026-12-31T09:00:00Z");
  r.error = CheckError{ErrorCode::Dns, std::nullopt, "Could not connect to nowhere.invalid (host name not found)"};
  r.timing_ms.total = 23;
  apply_verdict(r);
  return r;
}

// Opened through a playlist, named, plays well, with a title that needs
// escaping.
inline CheckReport up_with_metadata() {
  auto r = CheckReport::create("http://radio.example/listen.pls", "2026-12-31T09:00:01Z");
  r.timing_ms.resolve = 182;
  r.stream = StreamReport{"direct", "http://radio.example:8000/live.mp3", "audio/mpeg"};
  r.station = StationReport{"Радио Кофе ☕", 128};
  r.timing_ms.first_audio = 355;
  r.audio = started_audio("MP3", 44100, 2, std::nullopt);
  ListeningResult in;
  in.listened_s = 10.000412;
  in.decoded_us = 10'031'020;
  in.meter = steady_meter(10, 0.038, 0.9954f, 44100, 2);
  in.received = ReceivedBytes{8192, 8192 + 159'872};
  in.window_completed = true;
  in.codec_label = "MP3";
  in.frames = 384;
  apply_measurements(in, r);
  r.metadata = MetadataReport{"Song \"Live\" \\ Take\t2", "The Artist", "icy", 1};
  r.timing_ms.total = 10'361;
  apply_verdict(r);
  return r;
}

// Plays, but slowly, with stalls and broken packets; no name, no bitrate
// announced, no song info.
inline CheckReport degraded_with_problems() {
  auto r = CheckReport::create("http://aac.example/stream", "2026-12-31T09:00:02Z");
  r.timing_ms.resolve = 95;
  r.stream = StreamReport{"direct", "http://aac.example/stream", "audio/aac"};
  r.station = StationReport{std::nullopt, std::nullopt};
  r.timing_ms.first_audio = 1204;
  r.audio = started_audio("AAC", 22050, 1, 16);
  ListeningResult in;
  in.listened_s = 10.0;
  in.decoded_us = 7'520'000;
  in.meter = steady_meter(7, 0.004, 0.31f, 22050, 1);
  in.received = ReceivedBytes{0, 39'700};
  in.stalls = 2;
  in.stalled_s = 1.375;
  in.window_completed = true;
  in.codec_label = "AAC+";
  in.frames = 100;
  in.decode_errors = 12;
  apply_measurements(in, r);
  r.timing_ms.total = 11'240;
  apply_verdict(r);
  return r;
}

// HLS, ended early with a reason, a title only from the playlist that holds
// a control character and an emoji.
inline CheckReport hls_ended() {
  auto r = CheckReport::create("https://hls.example/master.m3u8", "2026-12-31T09:00:03Z");
  r.timing_ms.resolve = 410;
  r.stream = StreamReport{"hls", "https://hls.example/audio/index.m3u8", "application/vnd.apple.mpegurl"};
  r.station = StationReport{std::nullopt, std::nullopt};
  r.timing_ms.first_audio = 1022;
  r.audio = started_audio("AAC", 48000, 2, std::nullopt);
  ListeningResult in;
  in.listened_s = 6.2;
  in.decoded_us = 6'016'000;
  in.meter = steady_meter(6, 0.0001, 0.05f, 48000, 2);
  in.received = ReceivedBytes{0, 96'000};
  in.window_completed = false;
  in.end_reason = "the playlist could not be reloaded: HTTP 503 Service Unavailable";
  in.codec_label = "AAC";
  in.frames = 282;
  apply_measurements(in, r);
  r.metadata = MetadataReport{"News \x01 at ten \xF0\x9F\x93\xBB", std::nullopt, "hls_playlist", 0};
  r.timing_ms.total = 7'236;
  apply_verdict(r);
  return r;
}

// Opened and started, but nothing decoded: an error with the audio part kept.
inline CheckReport opened_without_audio() {
  auto r = CheckReport::create("http://quiet.example/live", "2026-12-31T09:00:04Z");
  r.timing_ms.resolve = 51;
  r.stream = StreamReport{"direct", "http://quiet.example/live", std::nullopt};
  r.station = StationReport{"Quiet FM", 64};
  r.timing_ms.first_audio = 2210;
  r.audio = started_audio("Vorbis", 11025, 6, std::nullopt);
  ListeningResult in;
  in.listened_s = 10.0;
  in.meter = steady_meter(0, 0, 0, 11025, 6);
  in.window_completed = true;
  in.codec_label = "Vorbis";
  apply_measurements(in, r);
  r.timing_ms.total = 12'250;
  apply_verdict(r);
  return r;
}

inline std::vector<NamedReport> all() {
  return {{"failed_before_opening", failed_before_opening()},
          {"up_with_metadata", up_with_metadata()},
          {"degraded_with_problems", degraded_with_problems()},
          {"hls_ended", hls_ended()},
          {"opened_without_audio", opened_without_audio()}};
}

}  // namespace quillarden::checker::golden
