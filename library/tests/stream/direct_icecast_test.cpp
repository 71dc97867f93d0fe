// Direct streams from a real Icecast fed by ffmpeg: every codec's mount opens
// with its format hint, and titles set through the admin endpoint arrive in
// order, each held back until the audio before its metadata block is read.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "stream/direct.hpp"
#include "support/peer_process.hpp"

using namespace quillarden;
using namespace quillarden::stream;
using namespace std::chrono_literals;

namespace {

// One Icecast for the whole suite: it takes seconds to come up.
test::PeerProcess& icecast() {
  static test::PeerProcess peer = [] {
    auto made = test::PeerProcess::create({"python3", "-m", "servers.icecast_rig"}, 60s);
    if (!made) {
      ADD_FAILURE() << made.error();
      std::abort();
    }
    return std::move(*made);
  }();
  return peer;
}

std::string mount_url(const std::string& mount) {
  return "http://127.0.0.1:" + std::to_string(icecast().port()) + mount;
}

void set_title(const std::string& mount, const std::string& title) {
  auto answer = icecast().command("title " + mount + " " + title, 10s);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(*answer, "OK");
}

struct Listener {
  CancelHandle token = CancelToken::create();
  ByteCounter consumed = make_byte_counter();
  StationStream stream;
  std::string bytes;

  // Reads until `total` bytes are in, failing the test on an error.
  void read_to(std::size_t total, Clock::duration limit = 10s) {
    const auto end = Clock::now() + limit;
    std::uint8_t buf[4096];
    while (bytes.size() < total) {
      ASSERT_LT(Clock::now(), end) << "stalled at " << bytes.size();
      auto got = stream.reader->read(std::span<std::uint8_t>(buf, std::min(sizeof buf, total - bytes.size())));
      if (!got && got.error().kind == IoErrorKind::Interrupted) continue;
      ASSERT_TRUE(got) << got.error().message;
      ASSERT_GT(*got, 0u);
      bytes.append(reinterpret_cast<const char*>(buf), *got);
      consumed->store(bytes.size());
    }
  }

  std::optional<NowPlaying> next_record(Clock::duration wait) {
    auto got = stream.info.now_playing->recv_timeout(wait);
    if (!got) return std::nullopt;
    return *got;
  }
};

// Walks MPEG-1 Layer III or ADTS frames from the first frame start on; the
// number of whole frames that follow each other without a gap, or 0 when the
// bytes break the chain. Metadata or stray bytes in the audio break it.
std::size_t chained_frames(const std::string& bytes, bool adts) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t at = 0;
  const auto is_start = [&](std::size_t i) {
    if (i + 7 > bytes.size() || b(i) != 0xFF) return false;
    return adts ? (b(i + 1) & 0xF6) == 0xF0 : (b(i + 1) & 0xFE) == 0xFA;
  };
  while (at < bytes.size() && !is_start(at)) ++at;
  std::size_t frames = 0;
  for (;;) {
    if (at + 7 > bytes.size()) return frames;
    if (!is_start(at)) return 0;
    std::size_t length = 0;
    if (adts) {
      length = ((b(at + 3) & 0x03u) << 11) | (b(at + 4) << 3) | (b(at + 5) >> 5);
    } else {
      static constexpr unsigned kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
      static constexpr unsigned kRate[4] = {44100, 48000, 32000, 0};
      const unsigned kbps = kKbps[b(at + 2) >> 4];
      const unsigned rate = kRate[(b(at + 2) >> 2) & 3];
      if (kbps == 0 || rate == 0) return 0;
      length = 144 * kbps * 1000 / rate + ((b(at + 2) >> 1) & 1);
    }
    if (length < 7) return 0;
    if (at + length > bytes.size()) return frames;
    at += length;
    ++frames;
  }
}

std::unique_ptr<Listener> listen(const std::string& mount) {
  auto l = std::make_unique<Listener>();
  const std::string url = mount_url(mount);
  auto outcome = open_direct(url, l->consumed, l->token, Clock::now() + 12s);
  if (auto* e = std::get_if<StreamError>(&outcome)) {
    ADD_FAILURE() << mount << ": " << e->message();
    return nullptr;
  }
  if (!std::holds_alternative<DirectOpened>(outcome)) {
    ADD_FAILURE() << mount << ": not audio";
    return nullptr;
  }
  l->stream = direct_station_stream(url, url, std::move(std::get<DirectOpened>(outcome)), l->consumed, l->token);
  return l;
}

}  // namespace

TEST(DirectIcecast, EveryCodecMountOpensWithItsFormatHint) {
  const struct {
    const char* mount;
    const char* content_type;
    const char* hint;
    bool ogg;
  } cases[] = {
      {"/mp3", "audio/mpeg", "mp3", false},     {"/aac", "audio/aac", "aac", false},
      {"/vorbis", "application/ogg", "ogg", true}, {"/opus", "audio/ogg", "ogg", true},
      {"/flac", "audio/ogg", "ogg", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mount);
    auto l = listen(c.mount);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->stream.info.content_type, c.content_type);
    EXPECT_EQ(l->stream.info.format_hint, c.hint);
    l->read_to(16 * 1024);  // a sine costs Vorbis only a few kB/s
    if (c.ogg) {
      // Icecast sends an Ogg stream's headers first.
      EXPECT_EQ(l->bytes.substr(0, 4), "OggS");
    } else {
      // Icecast's burst starts inside a frame; from the first frame start
      // on, frames follow each other with nothing between them.
      EXPECT_GT(chained_frames(l->bytes, std::string_view(c.hint) == "aac"), 30u);
    }
    EXPECT_GE(l->stream.info.received_bytes.value()->load(), 16u * 1024);
  }
  auto aac = listen("/aac");
  ASSERT_TRUE(aac);
  EXPECT_EQ(aac->stream.info.station_name, "Rig AAC");
  EXPECT_EQ(aac->stream.info.advertised_kbps, 64u);
}

TEST(DirectIcecast, AdminTitlesArriveInOrderWhenTheAudioBeforeTheirBlockIsRead) {
  constexpr std::size_t kMetaint = 8000;  // the rig's MP3 mount
  auto l = listen("/mp3");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->stream.info.station_name, "Rig MP3");

  // The first title: read freely until it shows (the burst of old audio
  // Icecast sends first carries older blocks).
  set_title("/mp3", "Artist One - Song One");
  std::vector<NowPlaying> seen;
  const auto end = Clock::now() + 60s;
  while (seen.empty() || seen.back().title != "Song One") {
    ASSERT_LT(Clock::now(), end);
    l->read_to(l->bytes.size() + 1000);
    if (auto r = l->next_record(20ms)) seen.push_back(*r);
  }

  // Then each title is watched at the block boundaries: nothing may arrive
  // while the reader stands short of a block, and the record comes once the
  // audio before the block is read. The margin: a record's position counts
  // the audio handed on when its block came, and the ID3 scanner may still
  // hold a few bytes that could begin a tag ("T" at the end of a read waits
  // for "AG" and up to 128 bytes).
  constexpr std::size_t kMargin = 128;
  for (const std::string n : {"Two", "Three"}) {
    set_title("/mp3", "Artist " + n + " - Song " + n);
    for (;;) {
      ASSERT_LT(Clock::now(), end);
      const std::size_t boundary = (l->bytes.size() / kMetaint + 1) * kMetaint;
      l->read_to(boundary - kMargin);
      EXPECT_EQ(l->next_record(250ms), std::nullopt) << "before " << boundary;
      l->read_to(boundary);
      if (auto r = l->next_record(3s)) {
        seen.push_back(*r);
        if (r->title == "Song " + n) break;
      }
    }
  }
  std::vector<std::string> titles;
  for (const auto& r : seen) {
    EXPECT_EQ(r.source, MetadataSource::Icy);
    if (r.title && r.title->starts_with("Song ")) {
      titles.push_back(*r.title);
      EXPECT_EQ(r.artist, "Artist " + r.title->substr(5));
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Song One", "Song Two", "Song Three"}));
}

TEST(DirectIcecast, AacMountCarriesTitlesToo) {
  auto l = listen("/aac");
  ASSERT_TRUE(l);
  set_title("/aac", "AAC Artist - AAC Song");
  const auto end = Clock::now() + 30s;
  for (;;) {
    ASSERT_LT(Clock::now(), end);
    l->read_to(l->bytes.size() + 2000);
    auto r = l->next_record(20ms);
    if (r && r->title == "AAC Song") {
      EXPECT_EQ(r->artist, "AAC Artist");
      break;
    }
  }
}
