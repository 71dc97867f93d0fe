// The process-wide user agent every HTTP client of the library uses.
#pragma once

#include <string>
#include <string_view>

namespace quillarden {

inline constexpr std::string_view kDefaultUserAgent = "Quillarden/0.1.0-dev";

// Stores `agent` when it is printable ASCII and non-empty after trimming, and
// only when none is stored yet. Returns whether it was stored. Any thread.
bool set_user_agent(std::string_view agent);

// The stored agent, or the library's default while none is stored.
std::string user_agent();

}  // namespace quillarden
