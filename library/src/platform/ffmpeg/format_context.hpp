// Owner of an opened FFmpeg demuxer over our own AVIOContext, and the probe
// that chooses the demuxer.
#pragma once

#include <expected>
#include <string>

#include "platform/ffmpeg/io_context.hpp"
#include "platform/ffmpeg/media_error.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace quillarden::platform::ffmpeg {

struct ProbedFormat {
  const AVInputFormat* format = nullptr;
  int score = 0;  // FFmpeg's probe score, 1 to 100
};

// Runs FFmpeg's probe over the first bytes of `io` (they stay buffered for the
// demuxer), with `filename` (may be empty) as the extension hint. Fails with
// the mapped error of the source or FFmpeg. Blocks on the source.
// `max_bytes` caps how much is probed (0: FFmpeg's default); at the cap FFmpeg
// takes the best format found, however low its score. The probe may be run
// again on the same `io`: it starts over from the first byte.
std::expected<ProbedFormat, MediaError> probe_input(IoContext& io, const std::string& filename,
                                                    unsigned max_bytes = 0);

class FormatContext {
 public:
  // Opens demuxer `format` over `io` without looking ahead for stream
  // information. The demuxer may open no other address, and only the
  // demuxers named in `whitelist` (comma-separated FFmpeg names) may run.
  // `io` must outlive the result. Fails with the mapped FFmpeg error.
  static std::expected<FormatContext, MediaError> open(IoContext& io, const ProbedFormat& format,
                                                       const std::string& filename, const char* whitelist);

  FormatContext(FormatContext&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
  FormatContext& operator=(FormatContext&& o) noexcept;
  FormatContext(const FormatContext&) = delete;
  FormatContext& operator=(const FormatContext&) = delete;
  ~FormatContext();

  AVFormatContext* get() const { return c_; }

 private:
  explicit FormatContext(AVFormatContext* c) : c_(c) {}
  AVFormatContext* c_;
};

}  // namespace quillarden::platform::ffmpeg
