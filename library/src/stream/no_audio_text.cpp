/*
 * Words the give-up message: a limit of 120 reads "2 min", while 90 and 30 stay in seconds.
 */
#include "stream/no_audio_text.hpp"

#include <fmt/format.h>

namespace quillarden::stream {

std::string no_audio_text(std::uint64_t limit_secs, std::string_view reason) {
  if (limit_secs >= 60 && limit_secs % 60 == 0) return fmt::format("No audio for {} min: {}", limit_secs / 60, reason);
  return fmt::format("No audio for {} s: {}", limit_secs, reason);
}

}  // namespace quillarden::stream
