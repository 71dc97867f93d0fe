/*
 * Applies two process-wide FFmpeg settings under a once_flag, so concurrent first callers wait
 * until both are in force.
 */
#include "platform/ffmpeg/process_settings.hpp"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace quillarden::platform::ffmpeg {

void apply_ffmpeg_process_settings() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(kMaxFfmpegAllocation);
  });
}

}  // namespace quillarden::platform::ffmpeg
