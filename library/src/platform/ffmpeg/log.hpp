// FFmpeg writes its own diagnostics to standard error; our log line format has
// no room for them.
#pragma once

namespace quillarden::platform::ffmpeg {

// Silences FFmpeg's log for the whole process; idempotent, any thread.
void silence_ffmpeg_log();

}  // namespace quillarden::platform::ffmpeg
