// The human-readable forms of a check report: the text block of the default
// output and the one line of --quiet. Only the status word is ever coloured.
#pragma once

#include <string>
#include <string_view>

#include "report.hpp"

namespace quillarden::checker {

// Returns the labelled block, every line ending in "\n". Texts from servers
// or the station list are shown with control characters (bidirectional
// controls and line separators included) as spaces and ill-formed UTF-8 as
// U+FFFD, so that no text can break the layout, steer the terminal or
// reorder what it shows.
// Pure; any thread.
std::string render_text_report(const CheckReport& report, bool colour);

// Returns "{status} {name}: {details}\n", cleaned like the block. Pure.
std::string render_quiet_line(const CheckReport& report, bool colour);

// Returns `text` with every control character (U+0000..U+001F, U+007F,
// U+0080..U+009F), every bidirectional control (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069) and the line and paragraph separators
// (U+2028, U+2029) as one space, and each ill-formed UTF-8 subpart as U+FFFD.
std::string display_text(std::string_view text);

}  // namespace quillarden::checker
