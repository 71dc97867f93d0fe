/*
 * Picks a demuxer by probing the stream's first bytes, then opens it over the same IoContext. The
 * probe comes first because its result names the format that open() passes to FFmpeg. On failure
 * both steps ask the IoContext for the reader's own error, which FFmpeg's code cannot carry.
 */
#include "platform/ffmpeg/format_context.hpp"

#include <cerrno>
#include <utility>

#include "platform/ffmpeg/ffmpeg_error.hpp"

extern "C" {
#include <libavutil/dict.h>
}

namespace quillarden::platform::ffmpeg {

namespace {

// A demuxer that follows references (MP4 data references, playlists) would
// reach addresses of the stream's choosing: refuse every such open.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) noexcept {
  return AVERROR(EPERM);
}

}  // namespace

std::expected<ProbedFormat, MediaError> probe_input(IoContext& io, const std::string& filename,
                                                    unsigned max_bytes) {
  const AVInputFormat* format = nullptr;
  // The result is the probe score on success and a negative error code on failure, so it serves
  // both returns below.
  const int rc = av_probe_input_buffer2(io.get(), &format, filename.c_str(), nullptr, 0, max_bytes);
  if (rc < 0 || format == nullptr) return std::unexpected(map_ffmpeg_error(rc, io.source_failure()));
  return ProbedFormat{format, rc};
}

std::expected<FormatContext, MediaError> FormatContext::open(IoContext& io, const ProbedFormat& format,
                                                             const std::string& filename, const char* whitelist) {
  AVFormatContext* c = avformat_alloc_context();
  if (c == nullptr) return std::unexpected(MediaError{MediaErrorKind::Limit, "out of memory for a demuxer"});
  c->pb = io.get();
  // Marks `pb` as the caller's, so closing the demuxer leaves the IoContext's AVIOContext alone.
  c->flags |= AVFMT_FLAG_CUSTOM_IO;
  c->io_open = &refuse_io_open;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", whitelist, 0);
  // On failure FFmpeg frees the context itself.
  const int rc = avformat_open_input(&c, filename.c_str(), format.format, &options);
  // avformat_open_input leaves the options it did not use in the dictionary, so it is freed before
  // the result is checked, on success and failure alike.
  av_dict_free(&options);
  if (rc < 0) return std::unexpected(map_ffmpeg_error(rc, io.source_failure()));
  return FormatContext(c);
}

FormatContext& FormatContext::operator=(FormatContext&& o) noexcept {
  std::swap(c_, o.c_);
  return *this;
}

FormatContext::~FormatContext() { avformat_close_input(&c_); }

}  // namespace quillarden::platform::ffmpeg
