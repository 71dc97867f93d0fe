// Prints how fast in-band ID3 tags are stripped from an MP3 byte stream fed
// in 4 KiB pieces, as the network thread feeds it.
//   bench_id3_strip [MP3_FILE]   (without a file: synthetic MPEG frames)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stream/id3/id3.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes synchsafe(std::size_t v) {
  return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
          static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}

// An ID3v2.3 tag with a title and an artist and some padding, as encoders
// put in front of a song.
Bytes song_tag(int n) {
  auto frame = [](const char* id, const std::string& text) {
    const std::size_t size = text.size() + 1;
    Bytes f = {static_cast<std::uint8_t>(id[0]), static_cast<std::uint8_t>(id[1]), static_cast<std::uint8_t>(id[2]),
               static_cast<std::uint8_t>(id[3]), 0, 0, static_cast<std::uint8_t>(size >> 8),
               static_cast<std::uint8_t>(size), 0, 0, 0};
    f.insert(f.end(), text.begin(), text.end());
    return f;
  };
  Bytes body = frame("TIT2", "Song number " + std::to_string(n));
  const Bytes artist = frame("TPE1", "Some Band");
  body.insert(body.end(), artist.begin(), artist.end());
  body.resize(body.size() + 1024, 0);
  Bytes tag{'I', 'D', '3', 3, 0, 0};
  const Bytes size = synchsafe(body.size());
  tag.insert(tag.end(), size.begin(), size.end());
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

Bytes id3v1_tag(int n) {
  Bytes tag(128, 0);
  tag[0] = 'T';
  tag[1] = 'A';
  tag[2] = 'G';
  const std::string title = "Song number " + std::to_string(n);
  std::copy(title.begin(), title.end(), tag.begin() + 3);
  return tag;
}

Bytes synthetic_frames() {
  // 417-byte frames of 128 kbit/s at 44.1 kHz with pseudo-random payload.
  Bytes out;
  std::uint32_t seed = 12345;
  for (int f = 0; f < 2000; ++f) {
    out.insert(out.end(), {0xFF, 0xFB, 0x90, 0x64});
    for (int i = 4; i < 417; ++i) {
      seed = seed * 1103515245 + 12345;
      out.push_back(static_cast<std::uint8_t>(seed >> 16));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Bytes song;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    song.assign(std::istreambuf_iterator<char>(in), {});
    if (song.empty()) {
      std::fprintf(stderr, "bench_id3_strip: can't read %s\n", argv[1]);
      return 1;
    }
  } else {
    song = synthetic_frames();
  }

  // 100 MiB of "songs": ID3v2 tag, the audio, ID3v1 tag.
  constexpr std::size_t kTotal = 100u << 20;
  Bytes stream;
  stream.reserve(kTotal + song.size() * 2);
  int songs = 0;
  std::size_t audio_bytes = 0;
  while (stream.size() < kTotal) {
    const Bytes v2 = song_tag(songs);
    const Bytes v1 = id3v1_tag(songs);
    stream.insert(stream.end(), v2.begin(), v2.end());
    stream.insert(stream.end(), song.begin(), song.end());
    stream.insert(stream.end(), v1.begin(), v1.end());
    audio_bytes += song.size();
    ++songs;
  }

  constexpr std::size_t kPiece = 4096;
  std::vector<double> rates;
  std::size_t records_seen = 0;
  std::size_t audio_seen = 0;
  for (int run = 0; run < 7; ++run) {
    quillarden::stream::Id3Scanner scanner;
    std::vector<std::uint8_t> audio;
    std::vector<quillarden::NowPlaying> records;
    audio.reserve(2 * kPiece + 2048);
    audio_seen = 0;
    records_seen = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, stream.size() - at);
      quillarden::stream::push_id3(scanner, std::span<const std::uint8_t>(stream.data() + at, n), audio, records);
      // The network thread hands each piece's audio on and starts afresh.
      audio_seen += audio.size();
      records_seen += records.size();
      audio.clear();
      records.clear();
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rates.push_back(static_cast<double>(stream.size()) / (1024.0 * 1024.0) / secs);
  }
  std::sort(rates.begin(), rates.end());
  std::printf("id3 strip: %.1f MiB in 4 KiB pieces, %d songs (%s): median %.0f MiB/s, best %.0f MiB/s (goal >= 1024)\n",
              static_cast<double>(stream.size()) / (1024.0 * 1024.0), songs, argc > 1 ? "real MP3" : "synthetic frames",
              rates[rates.size() / 2], rates.back());
  // The last tag waits for three bytes after it that never come.
  const std::size_t expected_records = 2 * static_cast<std::size_t>(songs) - 1;
  std::printf("id3 strip: %zu records (expected %zu), audio %zu bytes (expected %zu)\n", records_seen,
              expected_records, audio_seen, audio_bytes);
  return records_seen == expected_records && audio_seen == audio_bytes ? 0 : 1;
}
