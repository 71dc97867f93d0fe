/*
 * Feeds the library's logger from two environment variables; a filter that is unset or not valid
 * UTF-8 gives way to the library's default filter.
 */
#include "log.hpp"

#include <cstdlib>

#include "quillarden/log.hpp"
#include "quillarden/utf8.hpp"

namespace quillarden::checker {

std::string log_filter_text(const char* value) {
  if (value != nullptr && is_valid_utf8(value)) return value;
  return std::string(log::kDefaultFilter);
}

void install_logging_from_environment() {
  log::install(log_filter_text(std::getenv(kLogFilterVariable)), log::parse_style(std::getenv(kLogStyleVariable)));
}

}  // namespace quillarden::checker
