// The user's preferred locales, as the environment names them.
#pragma once

#include <string>
#include <vector>

namespace quillarden::platform {

// The entries of LANGUAGE (":"-separated), then LC_ALL, LC_MESSAGES and LANG,
// each cut before its first "." or "@" with "_" turned into "-"; empty
// entries and repeats left out, first preference first. Any thread (reads
// the environment, which nothing in the process writes after start).
std::vector<std::string> preferred_locales();

}  // namespace quillarden::platform
