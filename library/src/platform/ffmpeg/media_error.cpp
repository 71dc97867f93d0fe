/*
 * Builds the text shown for a MediaError: a fixed phrase for its kind, then the message, unless
 * that came from the byte source.
 */
#include "platform/ffmpeg/media_error.hpp"

namespace quillarden::platform::ffmpeg {

namespace {

const char* prefix(MediaErrorKind kind) {
  switch (kind) {
    case MediaErrorKind::EndOfStream: return "end of stream";
    case MediaErrorKind::UnexpectedEnd: return "unexpected end of stream";
    case MediaErrorKind::Io: return "io error";
    case MediaErrorKind::Seek: return "seek error";
    case MediaErrorKind::Limit: return "limit reached";
    case MediaErrorKind::Malformed: return "malformed stream";
    case MediaErrorKind::Unsupported: return "unsupported feature";
    case MediaErrorKind::ResetRequired: return "decoder reset required";
  }
  // Reached only by a value outside the enumerators listed above.
  return "error";
}

}  // namespace

std::string MediaError::display() const {
  if (from_source) return message;
  std::string out = prefix(kind);
  // An empty message leaves the phrase alone: Limit gives "limit reached" with no trailing colon.
  if (!message.empty()) {
    out += ": ";
    out += message;
  }
  return out;
}

}  // namespace quillarden::platform::ffmpeg
