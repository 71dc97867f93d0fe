/*
 * Sets FFmpeg's process-wide log level to quiet on the first call; later calls change nothing.
 */
#include "platform/ffmpeg/log.hpp"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace quillarden::platform::ffmpeg {

void silence_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace quillarden::platform::ffmpeg
