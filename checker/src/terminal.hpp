// The one rule for colour on the program's own output.
#pragma once

namespace quillarden::checker {

// True when `fd` is a terminal and NO_COLOR is unset or empty. Any thread.
bool colour_wanted(int fd);

}  // namespace quillarden::checker
