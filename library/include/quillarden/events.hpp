// What one station's pipeline tells the check that runs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "quillarden/channel.hpp"
#include "quillarden/error.hpp"

namespace quillarden {

enum class MetadataSource : std::uint8_t { Icy = 0, Id3v2 = 1, Id3v1 = 2, HlsPlaylist = 3 };

// The name reports print for a source: "icy", "id3v2", "id3v1", "hls_playlist".
const char* report_name(MetadataSource source);

// One now-playing record; neither field set means the title was cleared.
// Each text is at most 4096 bytes of UTF-8, cut before a character that
// would cross the limit.
struct NowPlaying {
  std::optional<std::string> title;   // non-empty, one line
  std::optional<std::string> artist;  // non-empty, one line
  MetadataSource source = MetadataSource::Icy;

  bool operator==(const NowPlaying&) const = default;
};

using ByteCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

inline ByteCounter make_byte_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

// Packet counters of the selected track; each written by one thread.
struct FrameCounts {
  std::atomic<std::uint64_t> good{0};  // packets decoded into audio
  std::atomic<std::uint64_t> bad{0};   // packets the reader or decoder rejected
};

// A text shared between the decode step (writer) and the checker (reader).
class SharedText {
 public:
  explicit SharedText(std::string t = {}) : text_(std::move(t)) {}
  std::string get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void set(std::string t) {
    std::lock_guard lock(mutex_);
    text_ = std::move(t);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

struct AudioFormat {
  std::string codec;  // label when decoding starts: display name, or "AAC+"
  std::optional<std::uint32_t> bits_per_sample;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::shared_ptr<SharedText> codec_label;  // live label, rewritten when HE-AAC shows
  std::shared_ptr<FrameCounts> frame_counts;
};

struct StreamInfo {
  std::optional<Receiver<NowPlaying>> now_playing;
  std::string requested_url;  // exactly as the checker gave it
  std::string resolved_url;   // the address opened at the last level
  std::optional<std::string> format_hint;  // "mp3", "aac", "ogg", "flac", "opus", "m3u8", "mp4"
  std::optional<std::string> content_type;
  std::optional<std::string> station_name;
  std::optional<std::uint32_t> advertised_kbps;
  bool is_hls = false;
  std::optional<ByteCounter> received_bytes;
};

struct Opened {
  StreamInfo info;
};
struct AudioStarted {
  AudioFormat format;
};
struct Ended {
  std::optional<std::string> reason;  // absent for a clean end
};
struct Failed {
  StreamError error;
};

// Order on one channel: Opened or Failed; then AudioStarted or Failed; then at
// most one Ended. The sender is dropped after the last event.
using ProbeEvent = std::variant<Opened, AudioStarted, Ended, Failed>;

}  // namespace quillarden
