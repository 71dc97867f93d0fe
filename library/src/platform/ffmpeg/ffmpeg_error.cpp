/*
 * Sorts FFmpeg's return codes into the framework's error kinds and attaches FFmpeg's text, its
 * first letter lowered so that it reads on after the kind's prefix.
 */
#include "platform/ffmpeg/ffmpeg_error.hpp"

#include <cctype>
#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace quillarden::platform::ffmpeg {

std::string ffmpeg_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  std::string text = buf;
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

MediaError map_ffmpeg_error(int code, const IoError* source_failure) {
  if (source_failure != nullptr) {
    const auto kind = source_failure->kind == IoErrorKind::UnexpectedEof ? MediaErrorKind::UnexpectedEnd
                                                                          : MediaErrorKind::Io;
    // The `true` sets from_source, which makes MediaError::display() return the text as it is.
    return {kind, source_failure->message, true};
  }
  // Codes the switch does not name keep this kind: EPERM, for one, comes out as Io with FFmpeg's
  // text.
  MediaErrorKind kind = MediaErrorKind::Io;
  switch (code) {
    case AVERROR_EOF: kind = MediaErrorKind::EndOfStream; break;
    case AVERROR_INVALIDDATA: kind = MediaErrorKind::Malformed; break;
    case AVERROR_PATCHWELCOME:
    case AVERROR(ENOSYS):
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND: kind = MediaErrorKind::Unsupported; break;
    case AVERROR(ENOMEM):
    case AVERROR(E2BIG):
    case AVERROR(ERANGE): kind = MediaErrorKind::Limit; break;
    case AVERROR(ESPIPE): kind = MediaErrorKind::Seek; break;
    default: break;
  }
  return {kind, ffmpeg_error_text(code)};
}

}  // namespace quillarden::platform::ffmpeg
