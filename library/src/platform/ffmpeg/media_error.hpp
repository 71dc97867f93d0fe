// The audio framework's error: what went wrong reading or decoding media, in
// the kinds the decode step sorts on. Every C library of the framework (FFmpeg,
// fdk-aac, libopus) maps its codes onto these kinds in one function of its own.
#pragma once

#include <string>

namespace quillarden::platform::ffmpeg {

enum class MediaErrorKind {
  EndOfStream,    // the source ended where a packet could end
  UnexpectedEnd,  // the source ended inside something (I/O error of kind unexpected end)
  Io,             // the source failed, or the framework failed in a way of its own
  Seek,           // a seek was needed (the source is not seekable)
  Limit,          // out of memory or past a size limit
  Malformed,      // the bytes are not valid media (skipped and counted by the decode step)
  Unsupported,    // valid media that nothing here can read
  ResetRequired,  // the stream's parameters changed: the decoder must be rebuilt
};

struct MediaError {
  MediaErrorKind kind = MediaErrorKind::Io;
  std::string message;  // lower-case reason, without the kind's prefix
  // The byte source failed and `message` is that reader's own text (ours,
  // such as "No audio for 2 min: ..."), shown without the kind's prefix.
  bool from_source = false;

  // "malformed stream: invalid data found when processing input", ...; the
  // source's own text unchanged when it came from the source.
  std::string display() const;
};

}  // namespace quillarden::platform::ffmpeg
