// Decoding real media files end to end: probe, decoder choice, labels,
// rates, channels, decoded duration and the errors of unusable input.
#include <gtest/gtest.h>

#include <cmath>

#include "media_readers.hpp"
#include "stream/counting_source.hpp"
#include "stream/decode/leading_tag_filter.hpp"
#include "stream/decode/probe.hpp"
#include "stream/id3.hpp"

namespace quillarden::stream::decode {
namespace {

using test::read_fixture;
using test::ReaderScript;
using test::ScriptedReader;

struct Decoded {
  std::string start_label;  // label right after the probe
  std::string label;        // label at the end
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;  // decoded frames, all packets
  std::uint64_t good = 0;
  std::uint64_t bad = 0;
  double peak = 0;
  std::optional<std::string> end_reason;
  std::optional<std::uint32_t> bits;
};

std::unique_ptr<ByteReader> source_of(std::vector<std::uint8_t> bytes, ReaderScript script = {}) {
  return std::make_unique<CountingSource>(std::make_unique<ScriptedReader>(std::move(bytes), script),
                                          make_byte_counter());
}

Decoded decode_all(DecodeState& state) {
  Decoded d;
  d.start_label = state.label;
  d.bits = state.bits_per_sample();
  bool more = !state.samples.empty();
  while (true) {
    if (more) {
      d.frames += state.samples.size() / state.channels;
      for (float s : state.samples) d.peak = std::max(d.peak, static_cast<double>(std::fabs(s)));
      d.rate = state.rate;
      d.channels = state.channels;
    }
    more = decode_next(state);
    if (!more) break;
  }
  d.label = state.codec_label->get();
  EXPECT_EQ(d.label, state.label);
  d.good = state.frame_counts->good;
  d.bad = state.frame_counts->bad;
  d.end_reason = state.end_reason->take();
  return d;
}

struct FixtureCase {
  const char* file;
  const char* hint;
  const char* start_label;
  const char* label;
  std::uint32_t rate;
  std::uint16_t channels;
  std::optional<std::uint32_t> bits;
  bool silent;
  double slack = 2 * 1152;  // frames of priming and padding the encoder adds
};

TEST(Decode, EveryCodecOfTheTableDecodesWithItsNameRateChannelsAndDuration) {
  const FixtureCase cases[] = {
      {"sine.mp3", "mp3", "MP3", "MP3", 44100, 2, std::nullopt, false},
      {"silence.mp3", "mp3", "MP3", "MP3", 44100, 2, std::nullopt, true},
      {"sine_mono_24k.mp3", nullptr, "MP3", "MP3", 24000, 1, std::nullopt, false},
      {"sine.aac", "aac", "AAC", "AAC", 44100, 2, std::nullopt, false},
      {"silence.aac", nullptr, "AAC", "AAC", 44100, 2, std::nullopt, true},
      {"sine_he.aac", "aac", "AAC+", "AAC+", 44100, 2, std::nullopt, false, 5 * 2048},
      {"silence_he.aac", "aac", "AAC+", "AAC+", 44100, 2, std::nullopt, true, 5 * 2048},
      {"sine_he_v2.aac", "aac", "AAC+", "AAC+", 44100, 2, std::nullopt, false, 5 * 2048},
      {"sine_he_51.aac", "aac", "AAC+", "AAC+", 48000, 6, std::nullopt, false, 5 * 2048},
      {"sine_aac.m4a", "mp4", "AAC", "AAC", 44100, 2, std::nullopt, false},
      {"sine_he.m4a", nullptr, "AAC+", "AAC+", 44100, 2, std::nullopt, false, 5 * 2048},
      {"sine_aac_frag.mp4", "mp4", "AAC", "AAC", 44100, 2, std::nullopt, false},
      {"sine.aac", "m3u8", "AAC", "AAC", 44100, 2, std::nullopt, false},  // an HLS segment
      {"sine.ogg", "ogg", "Vorbis", "Vorbis", 44100, 2, std::nullopt, false},
      {"silence.ogg", "ogg", "Vorbis", "Vorbis", 44100, 2, std::nullopt, true},
      {"sine.opus", "opus", "Opus", "Opus", 48000, 2, std::nullopt, false},
      {"silence.opus", "ogg", "Opus", "Opus", 48000, 2, std::nullopt, true},
      {"sine.flac", "flac", "FLAC", "FLAC", 44100, 2, 16, false},
      {"silence.flac", "flac", "FLAC", "FLAC", 44100, 2, 16, true},
      {"sine_flac.oga", "ogg", "FLAC", "FLAC", 44100, 2, 16, false},
      {"sine_u8.wav", nullptr, "PCM 8-bit", "PCM 8-bit", 44100, 2, 8, false},
      {"sine_s16.wav", nullptr, "PCM 16-bit", "PCM 16-bit", 44100, 2, 16, false},
      {"silence_s16.wav", nullptr, "PCM 16-bit", "PCM 16-bit", 44100, 2, 16, true},
      {"sine_s24.wav", nullptr, "PCM 24-bit", "PCM 24-bit", 44100, 2, 24, false},
      {"sine_s32.wav", nullptr, "PCM 32-bit", "PCM 32-bit", 44100, 2, 32, false},
      {"sine_f32.wav", nullptr, "PCM 32-bit Float", "PCM 32-bit Float", 44100, 2, 32, false},
      {"sine_f64.wav", nullptr, "PCM 64-bit Float", "PCM 64-bit Float", 44100, 2, 64, false},
      {"sine_alaw.wav", nullptr, "PCM A-law", "PCM A-law", 44100, 2, 8, false},
      {"sine_mulaw.wav", nullptr, "PCM u-law", "PCM u-law", 44100, 2, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto state = open_decode_state(c.hint ? std::optional<std::string>(c.hint) : std::nullopt,
                                   source_of(read_fixture(c.file)));
    ASSERT_TRUE(state.has_value()) << state.error().message();
    const Decoder* first_decoder = state->decoder.get();
    const Decoded d = decode_all(*state);
    EXPECT_EQ(state->decoder.get(), first_decoder);  // no rebuild without a change
    EXPECT_EQ(d.start_label, c.start_label);
    EXPECT_EQ(d.label, c.label);
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.bits, c.bits);
    EXPECT_EQ(d.bad, 0u);
    EXPECT_EQ(d.end_reason, std::nullopt);
    // 2 s of audio, and what the encoder added.
    EXPECT_GE(static_cast<double>(d.frames), 2.0 * c.rate - 2048);
    EXPECT_LE(static_cast<double>(d.frames), 2.0 * c.rate + c.slack);
    if (c.silent) {
      EXPECT_LT(d.peak, 1e-3);
    } else {
      EXPECT_GT(d.peak, 0.05);
    }
  }
}

TEST(Decode, StreamsWithoutAUsableDecoderFailWithTheirMessage) {
  std::vector<std::uint8_t> random(64 * 1024);
  std::uint32_t x = 12345;
  for (auto& b : random) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* hint;
    std::string message;
  };
  const Case cases[] = {
      {"ALAC in MP4", read_fixture("sine_alac.m4a"), "mp4", "Decode error: Unsupported codec: ALAC"},
      {"MPEG layer II", read_fixture("sine.mp2"), "mp3", "Decode error: Unsupported codec: Audio"},
      {"6-channel Opus", read_fixture("sine_6ch.opus"), "opus", "Decode error: Unsupported codec: Opus"},
      {"random bytes", random, nullptr, "Decode error: Probe error: unsupported feature: no supported container format found"},
      {"random bytes named mp3", random, "mp3", "Decode error: Probe error: unsupported feature: no supported container format found"},
      {"nothing at all", {}, "mp3", "Decode error: Probe error: unsupported feature: no supported container format found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = open_decode_state(c.hint ? std::optional<std::string>(c.hint) : std::nullopt, source_of(c.bytes));
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().kind(), StreamErrorKind::Decode);
    EXPECT_EQ(state.error().message(), c.message);
  }
}

TEST(Decode, AFailingReaderFailsTheProbeWithItsOwnText) {
  ReaderScript script;
  script.fail_at_end = IoError::other("connection reset by peer");
  auto state = open_decode_state("mp3", source_of({}, script));
  ASSERT_FALSE(state.has_value());
  // The reader's own text, without the framework's prefix.
  EXPECT_EQ(state.error().message(), "Decode error: Probe error: connection reset by peer");
}

TEST(Decode, AReaderErrorAfterAudioStartedEndsTheStreamWithItsText) {
  const auto bytes = read_fixture("sine.mp3");
  // A message of the station's own reader reaches the end reason unchanged.
  for (auto [error, reason] : {std::pair{IoError::other("connection reset by peer"),
                                         std::optional<std::string>("connection reset by peer")},
                               std::pair{IoError::other("No audio for 2 min: the server closed the connection"),
                                         std::optional<std::string>("No audio for 2 min: the server closed the connection")},
                               std::pair{IoError::unexpected_eof("the body ended early"), std::optional<std::string>()}}) {
    SCOPED_TRACE(error.message);
    ReaderScript script;
    script.fail_at_end = error;
    auto state = open_decode_state("mp3", source_of(bytes, script));
    ASSERT_TRUE(state.has_value()) << state.error().message();
    const Decoded d = decode_all(*state);
    EXPECT_GT(d.frames, 80000u);
    EXPECT_EQ(d.end_reason, reason);
  }
}

TEST(Decode, ATruncatedFileDecodesUpToWhereItStops) {
  for (const char* file : {"sine.mp3", "sine.aac", "sine.ogg", "sine.flac", "sine_s16.wav", "sine.opus"}) {
    SCOPED_TRACE(file);
    auto bytes = read_fixture(file);
    auto whole = open_decode_state(std::nullopt, source_of(bytes));
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    const Decoded all = decode_all(*whole);
    // Cut inside a packet, past the headers.
    bytes.resize(bytes.size() * 3 / 4 + 3);
    auto state = open_decode_state(std::nullopt, source_of(bytes));
    ASSERT_TRUE(state.has_value()) << state.error().message();
    const Decoded d = decode_all(*state);
    EXPECT_GT(d.frames, all.frames / 4);
    EXPECT_LT(d.frames, all.frames);
    EXPECT_EQ(d.end_reason, std::nullopt);
  }
}

TEST(Decode, AStreamJoinedInsideAFrameFindsTheNextOne) {
  // A server's burst on connect starts wherever its buffer starts.
  for (auto [file, label] : {std::pair{"sine.mp3", "MP3"}, std::pair{"sine.aac", "AAC"},
                             std::pair{"sine_he.aac", "AAC+"}}) {
    SCOPED_TRACE(file);
    auto bytes = read_fixture(file);
    bytes.erase(bytes.begin(), bytes.begin() + 1001);
    auto state = open_decode_state(std::nullopt, source_of(bytes));
    ASSERT_TRUE(state.has_value()) << state.error().message();
    const Decoded d = decode_all(*state);
    EXPECT_EQ(d.label, label);
    EXPECT_GT(d.frames, 80000u);
    EXPECT_EQ(d.end_reason, std::nullopt);
  }
}

TEST(Decode, TinyAndInterruptedReadsDecodeTheSameAudio) {
  for (const char* file : {"sine.mp3", "sine.aac", "sine_he.aac", "sine.ogg", "sine.flac", "sine_aac.m4a"}) {
    SCOPED_TRACE(file);
    const auto bytes = read_fixture(file);
    auto plain = open_decode_state(std::nullopt, source_of(bytes));
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    const Decoded expected = decode_all(*plain);

    ReaderScript one_byte;
    one_byte.chunk = 1;
    ReaderScript interrupted;
    interrupted.chunk = 1000;
    interrupted.interrupts_per_read = 3;
    for (const auto& script : {one_byte, interrupted}) {
      auto state = open_decode_state(std::nullopt, source_of(bytes, script));
      ASSERT_TRUE(state.has_value()) << state.error().message();
      const Decoded d = decode_all(*state);
      EXPECT_EQ(d.frames, expected.frames);
      EXPECT_EQ(d.good, expected.good);
      EXPECT_EQ(d.label, expected.label);
      EXPECT_EQ(d.end_reason, std::nullopt);
    }
  }
}

TEST(Decode, ChainedOggStreamsFollowTheNewRateAndChannels) {
  // FFmpeg's Vorbis decoder reads the new headers in band; libopus cannot,
  // so the changed stream parameters make the decoder be rebuilt.
  struct Case {
    const char* file;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> formats;
    bool rebuilt;
    const char* label;
  };
  const Case cases[] = {
      {"chained.ogg", {{44100, 2}, {22050, 1}}, false, "Vorbis"},
      {"chained.opus", {{48000, 2}, {48000, 1}}, true, "Opus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto state = open_decode_state("ogg", source_of(read_fixture(c.file)));
    ASSERT_TRUE(state.has_value()) << state.error().message();
    const Decoder* first_decoder = state->decoder.get();
    std::vector<std::pair<std::uint32_t, std::uint16_t>> formats;
    std::uint64_t frames = 0;
    bool more = !state->samples.empty();
    while (more) {
      if (formats.empty() || formats.back() != std::pair(state->rate, state->channels)) {
        formats.emplace_back(state->rate, state->channels);
      }
      frames += state->samples.size() / state->channels;
      more = decode_next(*state);
    }
    EXPECT_EQ(state->end_reason->take(), std::nullopt);
    EXPECT_EQ(state->frame_counts->bad, 0u);
    EXPECT_EQ(formats, c.formats);
    EXPECT_EQ(state->decoder.get() != first_decoder, c.rebuilt);
    EXPECT_EQ(state->label, c.label);
    EXPECT_GT(frames, 0.9 * (c.formats[0].first + c.formats[1].first));
  }
}

TEST(Decode, DecodedTimeCountsEveryPacketAfterTheFirst) {
  auto state = open_decode_state("mp3", source_of(read_fixture("sine.mp3")));
  ASSERT_TRUE(state.has_value());
  const std::uint64_t first = state->samples.size() / state->channels;
  ByteCounter decoded_us = make_byte_counter();
  state->decoded_us = decoded_us;
  std::uint64_t expected_us = 0;
  while (decode_next(*state)) expected_us += state->samples.size() / state->channels * 1'000'000 / state->rate;
  EXPECT_GT(first, 0u);
  EXPECT_EQ(decoded_us->load(), expected_us);
  EXPECT_NEAR(static_cast<double>(expected_us), 2e6 - first * 1e6 / 44100, 60000);
}

TEST(Decode, ReadsOfTheStationAreCappedAndCounted) {
  const auto bytes = read_fixture("sine.flac");
  auto reader = std::make_unique<ScriptedReader>(bytes, ReaderScript{});
  const ScriptedReader* raw = reader.get();
  ByteCounter consumed = make_byte_counter();
  auto state = open_decode_state("flac", std::make_unique<CountingSource>(std::move(reader), consumed));
  ASSERT_TRUE(state.has_value());
  while (decode_next(*state)) {
  }
  EXPECT_EQ(consumed->load(), bytes.size());
  EXPECT_LE(raw->largest_request(), 4096u);
}

TEST(Decode, OneHundredUnreadablePacketsInARowEndTheStream) {
  FrameCounts counts;
  std::uint32_t in_a_row = 0;
  const MediaError damaged{MediaErrorKind::Malformed, "invalid data found when processing input"};
  for (int i = 0; i < 99; ++i) EXPECT_EQ(count_unreadable(in_a_row, counts, damaged), std::nullopt);
  in_a_row = 0;  // what a decoded packet does
  for (int i = 0; i < 99; ++i) EXPECT_EQ(count_unreadable(in_a_row, counts, damaged), std::nullopt);
  EXPECT_EQ(count_unreadable(in_a_row, counts, damaged),
            "invalid data found when processing input (100 unreadable frames in a row)");
  EXPECT_EQ(counts.bad, 199u);
  EXPECT_EQ(counts.good, 0u);
}

TEST(Decode, PacketsTheDecoderRejectsAreSkippedWithoutLimit) {
  // Three copies of an ADTS file in a row; keep every ADTS header, garble
  // the payload of 150 frames in a row.
  const auto one = read_fixture("sine.aac");
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 3; ++i) bytes.insert(bytes.end(), one.begin(), one.end());
  std::size_t pos = 0, frame = 0;
  while (pos + 7 <= bytes.size()) {
    const std::size_t length = ((bytes[pos + 3] & 3u) << 11) | (bytes[pos + 4] << 3) | (bytes[pos + 5] >> 5);
    if (frame >= 10 && frame < 160) {
      for (std::size_t i = pos + 7; i < pos + length && i < bytes.size(); ++i) bytes[i] = 0xFF;
    }
    pos += length;
    ++frame;
  }
  ASSERT_GT(frame, 170u);
  auto state = open_decode_state("aac", source_of(bytes));
  ASSERT_TRUE(state.has_value()) << state.error().message();
  const Decoded d = decode_all(*state);
  EXPECT_EQ(d.end_reason, std::nullopt);
  EXPECT_GE(d.bad, 140u);
  EXPECT_GE(d.good, frame - 160);
  EXPECT_EQ(d.good + d.bad, frame);
}

TEST(Decode, TheProbeThreadBodySendsOneResultOrDropsItWhenNobodyListens) {
  {
    auto [tx, rx] = make_channel<ProbeResult>(1);
    probe_format(std::move(tx), std::string("mp3"), source_of(read_fixture("sine.mp3")));
    auto first = rx.try_recv();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->label, "MP3");
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
  }
  {
    auto [tx, rx] = make_channel<ProbeResult>(1);
    probe_format(std::move(tx), std::nullopt, source_of({1, 2, 3}));
    auto failed = rx.try_recv();
    ASSERT_TRUE(failed.has_value());
    ASSERT_FALSE(failed->has_value());
    EXPECT_EQ(failed->error().kind(), StreamErrorKind::Decode);
  }
  {
    auto [tx, rx] = make_channel<ProbeResult>(1);
    { auto gone = std::move(rx); }
    probe_format(std::move(tx), std::nullopt, source_of(read_fixture("sine.flac")));  // returns, nothing to see
  }
}

TEST(Decode, FfmpegWritesNothingToStandardError) {
  std::vector<std::uint8_t> damaged = read_fixture("sine.mp3");
  for (std::size_t i = 3000; i < damaged.size(); i += 700) damaged[i] ^= 0x5A;
  testing::internal::CaptureStderr();
  for (const auto& bytes : {damaged, std::vector<std::uint8_t>(5000, 0xFF)}) {
    if (auto state = open_decode_state("mp3", source_of(bytes))) decode_all(*state);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Decode, HintedStreamsJoinedAnywhereInsideAFrameOpen) {
  // A live server's burst starts wherever its buffer starts. With the hint the
  // probe looks at fewer bytes; and a false ADTS sync at the cut must not set
  // up the decoder for a configuration the stream does not have.
  for (auto [file, hint, label] : {std::tuple{"sine.mp3", "mp3", "MP3"}, std::tuple{"sine.aac", "aac", "AAC"},
                                   std::tuple{"sine_he.aac", "aac", "AAC+"}}) {
    const auto whole = read_fixture(file);
    for (std::size_t cut = 0; cut < 1500; cut += 37) {
      SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(cut));
      std::vector<std::uint8_t> bytes(whole.begin() + static_cast<std::ptrdiff_t>(cut), whole.end());
      auto state = open_decode_state(std::string(hint), source_of(bytes));
      ASSERT_TRUE(state.has_value()) << state.error().message();
      const Decoded d = decode_all(*state);
      EXPECT_EQ(d.label, label);
      // A false sync can cost the demuxer a few MP3 frames, never the stream;
      // an ADTS stream loses only the cut frame.
      EXPECT_GT(d.frames, 20000u);
      EXPECT_EQ(d.end_reason, std::nullopt);
      if (std::string_view(hint) == "aac") {
        EXPECT_EQ(d.bad, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace quillarden::stream::decode

namespace quillarden::stream::decode {
namespace {

TEST(Decode, AHeaderClaimingATagOverTheInBandLimitHoldsNoAudioBack) {
  // FFmpeg skips whatever a header at the start claims before it probes: a
  // lying one would throw minutes of a live stream away. FFmpeg takes any
  // version, so the headers it would believe are the ones that must go.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> header;
  };
  const Case cases[] = {
      {"256 MiB, version 3", {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}},
      {"256 MiB, version 5 with every flag", {'I', 'D', '3', 5, 0, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F}},
      {"1 MiB and a footer", {'I', 'D', '3', 1, 0, 0x10, 0, 0x40, 0, 0}},
  };
  for (const char* file : {"sine.mp3", "sine.aac"}) {
    auto plain = open_decode_state(std::nullopt, source_of(read_fixture(file)));
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    const Decoded expected = decode_all(*plain);
    for (const auto& c : cases) {
      for (const char* hint : {"mp3", "aac", ""}) {
        for (std::size_t chunk : {std::size_t{4096}, std::size_t{1}}) {
          SCOPED_TRACE(std::string(file) + ", " + c.what + ", hint " + hint + ", reads of " + std::to_string(chunk));
          auto bytes = read_fixture(file);
          bytes.insert(bytes.begin(), c.header.begin(), c.header.end());
          bytes.insert(bytes.begin(), c.header.begin(), c.header.end());  // one after the other
          ReaderScript script;
          script.chunk = chunk;
          auto state = open_decode_state(*hint ? std::optional<std::string>(hint) : std::nullopt,
                                         source_of(bytes, script));
          ASSERT_TRUE(state.has_value()) << state.error().message();
          const Decoded d = decode_all(*state);
          EXPECT_EQ(d.frames, expected.frames);
          EXPECT_EQ(d.end_reason, std::nullopt);
        }
      }
    }
  }
}

TEST(Decode, ATagTheInBandReaderAcceptsIsStillSkippedByTheProbe) {
  // 1 MiB in all: believed, so FFmpeg skips it whole, and the audio behind it
  // starts the stream.
  auto bytes = read_fixture("sine.mp3");
  const auto audio = bytes.size();
  std::vector<std::uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0x3F, 0x7F, 0x76};  // 1 MiB - 10
  tag.resize(kInBandId3Limit, 0);
  bytes.insert(bytes.begin(), tag.begin(), tag.end());
  auto state = open_decode_state("mp3", source_of(bytes));
  ASSERT_TRUE(state.has_value()) << state.error().message();
  const Decoded d = decode_all(*state);
  EXPECT_GT(d.frames, 80000u) << audio;
  EXPECT_EQ(d.end_reason, std::nullopt);
}

TEST(LeadingTagFilter, OnlyOversizedClaimsAreTakenOut) {
  struct Case {
    std::vector<std::uint8_t> header;
    bool oversized;
  };
  const Case cases[] = {
      {{'I', 'D', '3', 4, 0, 0, 0, 0x40, 0, 0}, true},        // 1 MiB + 10
      {{'I', 'D', '3', 4, 0, 0x10, 0, 0x3F, 0x7F, 0x6D}, true},  // with its footer 1 MiB + 1
      {{'I', 'D', '3', 4, 0, 0, 0, 0x3F, 0x7F, 0x76}, false},  // exactly 1 MiB
      {{'I', 'D', '3', 0xFF, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, false},  // FFmpeg refuses it too
      {{'I', 'D', '3', 3, 0xFF, 0, 0x7F, 0x7F, 0x7F, 0x7F}, false},
      {{'I', 'D', '3', 3, 0, 0, 0x80, 0x7F, 0x7F, 0x7F}, false},
      {{'I', 'D', '2', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claims_oversized_id3v2(std::span<const std::uint8_t, 10>(c.header.data(), 10)), c.oversized)
        << int(c.header[5]) << " " << int(c.header[7]);
    // Whatever is not taken out comes through unchanged, also a stream
    // shorter than a header.
    for (std::size_t length : {std::size_t{10}, std::size_t{7}}) {
      std::vector<std::uint8_t> bytes(c.header.begin(), c.header.begin() + static_cast<std::ptrdiff_t>(length));
      bytes.push_back(0xFF);
      ReaderScript script;
      script.chunk = 3;
      LeadingTagFilter filter(std::make_unique<ScriptedReader>(bytes, script));
      std::vector<std::uint8_t> out;
      std::uint8_t buf[4];
      while (auto n = filter.read(buf)) {
        if (*n == 0) break;
        out.insert(out.end(), buf, buf + *n);
      }
      const bool dropped = c.oversized && length == 10;
      EXPECT_EQ(out, dropped ? std::vector<std::uint8_t>{0xFF} : bytes);
    }
  }
}

}  // namespace
}  // namespace quillarden::stream::decode
