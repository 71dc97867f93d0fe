// The message with which a network thread gives up on a station that has
// sent no audio for too long.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillarden::stream {

// "No audio for {}: {}": the limit as "{} min" when it is a whole number of
// minutes of at least one, else "{} s"; then the reason unchanged. Callers
// pass their fixed limit, not a measured time. Pure.
std::string no_audio_text(std::uint64_t limit_secs, std::string_view reason);

}  // namespace quillarden::stream
