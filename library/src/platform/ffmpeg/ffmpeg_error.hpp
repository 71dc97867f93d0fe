// FFmpeg's error codes, mapped onto the framework's error kinds in one place.
#pragma once

#include "platform/ffmpeg/media_error.hpp"
#include "quillarden/error.hpp"

namespace quillarden::platform::ffmpeg {

// Maps an FFmpeg return code (negative AVERROR) to a MediaError. When the byte
// source under the AVIO context failed, FFmpeg only sees a code we chose, so
// that failure (`source_failure`, may be null) decides instead: unexpected end
// of data gives UnexpectedEnd, anything else Io, each with the source's text
// and marked as the source's.
// Pure; any thread.
MediaError map_ffmpeg_error(int code, const IoError* source_failure = nullptr);

// FFmpeg's own text for a code, first letter in lower case. Any thread.
std::string ffmpeg_error_text(int code);

}  // namespace quillarden::platform::ffmpeg
