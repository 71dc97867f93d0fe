// The program's choice of logging: the environment variables that steer the
// library's logger, read once at start.
#pragma once

#include <string>

namespace quillarden::checker {

inline constexpr const char* kLogFilterVariable = "QUILLARDEN_LOG";
inline constexpr const char* kLogStyleVariable = "QUILLARDEN_LOG_STYLE";

// The filter text for a value of the filter variable (nullptr when unset): the
// value unchanged when it is valid UTF-8, even when empty; otherwise the
// default filter. Pure.
std::string log_filter_text(const char* value);

// Main thread, before any other thread starts: reads both variables and
// installs the process-wide logger on standard error.
void install_logging_from_environment();

}  // namespace quillarden::checker
