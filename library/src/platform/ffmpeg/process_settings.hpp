// FFmpeg's process-wide settings, applied once before its first use.
#pragma once

#include <cstddef>

namespace quillarden::platform::ffmpeg {

// No stream needs one allocation this large; a hostile header that claims
// billions of table entries must fail instead of taking the memory.
inline constexpr std::size_t kMaxFfmpegAllocation = 64 * 1024 * 1024;

// Silences FFmpeg's log (our log line format has no room for its
// diagnostics) and caps every single FFmpeg allocation at
// kMaxFfmpegAllocation. Idempotent; any thread.
void apply_ffmpeg_process_settings();

}  // namespace quillarden::platform::ffmpeg
