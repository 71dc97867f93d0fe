#include "stream/decode/format_reader.hpp"

#include <cctype>
#include <cstring>

#include "platform/ffmpeg/ffmpeg_error.hpp"
#include "platform/ffmpeg/process_settings.hpp"
#include "stream/decode/aac_config.hpp"
#include "stream/decode/adts_start.hpp"
#include "stream/decode/leading_tag_filter.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

namespace quillarden::stream::decode {

namespace {

using platform::ffmpeg::CodecParameters;
using platform::ffmpeg::FormatContext;
using platform::ffmpeg::IoContext;
using platform::ffmpeg::MediaErrorKind;
using platform::ffmpeg::Packet;

// The demuxers a station may use, by FFmpeg's names (MP4's demuxer carries
// all of the ISO family's names).
constexpr const char* kDemuxerWhitelist = "wav,mp3,aac,ogg,flac,mov,mp4,m4a,3gp,3g2,mj2";

// Below this FFmpeg only guesses: random bytes behind a file-name hint score
// 1, a real stream of any accepted container well above it.
constexpr int kMinimumProbeScore = AVPROBE_SCORE_RETRY;

// With a hint, this much is probed first. A live MP3 stream joined inside a
// frame otherwise keeps FFmpeg reading until 128 KiB before it trusts MP3:
// seconds of a live station. At this cap FFmpeg takes its best guess, which
// must still be an accepted demuxer with a real score.
constexpr unsigned kHintedProbeBytes = 16 * 1024;

// How many packets an ADTS stream may take to show two agreeing headers.
constexpr int kAdtsSettlePackets = 16;

MediaError no_container() { return {MediaErrorKind::Unsupported, "no supported container format found"}; }

std::string hint_filename(const std::optional<std::string>& hint) {
  if (!hint || hint->empty() || hint->size() > 8) return {};
  for (char c : *hint) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
  }
  return "stream." + *hint;
}

std::optional<AdtsConfig> adts_config_of(const AVPacket& pkt) {
  auto header = parse_adts_header({pkt.data, static_cast<std::size_t>(pkt.size)});
  return header ? std::optional(header->config) : std::nullopt;
}

bool accepted(const AVInputFormat& format) { return av_match_list(format.name, kDemuxerWhitelist, ',') > 0; }

// With a hint, a short probe first; FFmpeg's default probe when there is no
// hint or the short one found nothing usable in bytes that did arrive.
std::expected<platform::ffmpeg::ProbedFormat, MediaError> probe(IoContext& io, const std::string& filename) {
  if (!filename.empty()) {
    auto quick = platform::ffmpeg::probe_input(io, filename, kHintedProbeBytes);
    if (quick && accepted(*quick->format) && quick->score >= kMinimumProbeScore) return quick;
    const bool source_failed =
        !quick && quick.error().kind != MediaErrorKind::Malformed && quick.error().kind != MediaErrorKind::Unsupported;
    if (source_failed) return quick;
  }
  return platform::ffmpeg::probe_input(io, filename);
}

}  // namespace

FormatReader::FormatReader(IoContext io, FormatContext format, Packet packet)
    : io_(std::move(io)), format_(std::move(format)), packet_(std::move(packet)) {}

std::expected<FormatReader, MediaError> FormatReader::open(std::unique_ptr<ByteReader> media,
                                                           const std::optional<std::string>& hint) {
  platform::ffmpeg::apply_ffmpeg_process_settings();
  media = std::make_unique<LeadingTagFilter>(std::move(media));
  if (hint == "aac") media = std::make_unique<AdtsStartReader>(std::move(media));
  auto io = IoContext::create(std::move(media));
  if (!io) return std::unexpected(io.error());
  const std::string filename = hint_filename(hint);
  auto probed = probe(*io, filename);
  if (!probed) {
    if (probed.error().kind == MediaErrorKind::Malformed) return std::unexpected(no_container());
    return std::unexpected(probed.error());
  }
  if (!accepted(*probed->format) || probed->score < kMinimumProbeScore) return std::unexpected(no_container());
  auto format = FormatContext::open(*io, *probed, filename, kDemuxerWhitelist);
  if (!format) return std::unexpected(format.error());
  auto packet = Packet::create();
  if (!packet) return std::unexpected(packet.error());

  FormatReader reader(std::move(*io), std::move(*format), std::move(*packet));
  if (auto first = reader.read_first_packet(); first) {
    reader.pending_ = true;
    reader.note_adts_config();
    reader.fill_in_adts_parameters();
  } else {
    reader.pending_error_ = std::move(first.error());
  }
  for (AVStream* st : reader.tracks()) {
    auto copy = CodecParameters::copy_of(*st->codecpar);
    reader.seen_.push_back(copy ? std::optional(std::move(*copy)) : std::nullopt);
  }
  return reader;
}

std::span<AVStream* const> FormatReader::tracks() const {
  const AVFormatContext* c = format_.get();
  return {c->streams, c->nb_streams};
}

std::expected<const AVPacket*, MediaError> FormatReader::next_packet() {
  if (pending_error_) {
    MediaError e = std::move(*pending_error_);
    pending_error_.reset();
    return std::unexpected(std::move(e));
  }
  if (!pending_ && has_lookahead_) {
    std::swap(packet_, *lookahead_);
    has_lookahead_ = false;
  } else if (!pending_) {
    if (auto read = read_into_packet(); !read) return std::unexpected(read.error());
  }
  pending_ = false;
  take_new_extradata();
  fill_in_adts_parameters();
  if (track_changed()) {
    pending_ = true;
    return std::unexpected(MediaError{MediaErrorKind::ResetRequired, "the stream's parameters changed"});
  }
  return packet_.get();
}

std::expected<void, MediaError> FormatReader::read_into_packet() {
  av_packet_unref(packet_.get());
  const int rc = av_read_frame(format_.get(), packet_.get());
  if (rc < 0) return std::unexpected(platform::ffmpeg::map_ffmpeg_error(rc, io_.source_failure()));
  return {};
}

std::expected<void, MediaError> FormatReader::read_first_packet() {
  if (auto read = read_into_packet(); !read) return read;
  if (std::strcmp(format_.get()->iformat->name, "aac") != 0) return {};
  // A stream joined inside a frame: FFmpeg's ADTS demuxer takes the first
  // sync word it meets for a header, and a false one names a configuration
  // the stream does not have. Start at the first packet whose header agrees
  // with the next one's (a real stream repeats its configuration).
  auto spare = Packet::create();
  if (!spare) return {};
  lookahead_ = std::move(*spare);
  for (int i = 0; i < kAdtsSettlePackets; ++i) {
    std::swap(packet_, *lookahead_);
    const auto read = read_into_packet();
    std::swap(packet_, *lookahead_);
    if (!read) return {};  // the first goes out; the failure comes with the next read
    const auto first = adts_config_of(*packet_.get());
    if (first && first == adts_config_of(*lookahead_->get())) {
      has_lookahead_ = true;
      return {};
    }
    std::swap(packet_, *lookahead_);  // drop the first: the next one is tried
  }
  return {};
}

void FormatReader::take_new_extradata() {
  const AVPacket& pkt = *packet_.get();
  std::size_t size = 0;
  const std::uint8_t* data = av_packet_get_side_data(&pkt, AV_PKT_DATA_NEW_EXTRADATA, &size);
  if (data == nullptr || size == 0 || pkt.stream_index < 0 ||
      static_cast<unsigned>(pkt.stream_index) >= format_.get()->nb_streams) {
    return;
  }
  AVCodecParameters& par = *format_.get()->streams[pkt.stream_index]->codecpar;
  if (par.extradata_size == static_cast<int>(size) && std::memcmp(par.extradata, data, size) == 0) return;
  auto* copy = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (copy == nullptr) return;
  std::memcpy(copy, data, size);
  av_freep(&par.extradata);
  par.extradata = copy;
  par.extradata_size = static_cast<int>(size);
}

void FormatReader::note_adts_config() {
  const AVPacket& pkt = *packet_.get();
  if (std::strcmp(format_.get()->iformat->name, "aac") != 0 || pkt.stream_index != 0) return;
  if (auto header = parse_adts_header({pkt.data, static_cast<std::size_t>(pkt.size)})) adts_ = header->config;
}

void FormatReader::fill_in_adts_parameters() {
  if (!adts_ || format_.get()->nb_streams == 0) return;
  AVCodecParameters& par = *format_.get()->streams[0]->codecpar;
  if (par.codec_id != AV_CODEC_ID_AAC) return;
  if (par.extradata_size <= 0) {
    const auto asc = audio_specific_config_for(*adts_);
    auto* extradata = static_cast<std::uint8_t*>(av_mallocz(asc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (extradata == nullptr) return;
    std::memcpy(extradata, asc.data(), asc.size());
    av_freep(&par.extradata);
    par.extradata = extradata;
    par.extradata_size = static_cast<int>(asc.size());
  }
  if (par.sample_rate <= 0) par.sample_rate = static_cast<int>(aac_frequency(adts_->frequency_index).value_or(0));
  const int channels = adts_->channel_config == 7 ? 8 : adts_->channel_config;
  if (par.ch_layout.nb_channels <= 0 && channels > 0) {
    av_channel_layout_uninit(&par.ch_layout);
    av_channel_layout_default(&par.ch_layout, channels);
  }
}

bool FormatReader::track_changed() {
  const int index = packet_.get()->stream_index;
  const auto streams = tracks();
  if (index < 0 || static_cast<std::size_t>(index) >= streams.size()) return false;
  if (seen_.size() < streams.size()) seen_.resize(streams.size());
  const AVCodecParameters& now = *streams[static_cast<std::size_t>(index)]->codecpar;
  auto& seen = seen_[static_cast<std::size_t>(index)];
  if (seen && platform::ffmpeg::same_decoder_setup(seen->get(), now)) return false;
  const bool had = seen.has_value();
  auto copy = CodecParameters::copy_of(now);
  seen = copy ? std::optional(std::move(*copy)) : std::nullopt;
  return had;
}

}  // namespace quillarden::stream::decode
