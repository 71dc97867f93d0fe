/*
 * Turns an ICU status code into its symbolic name.
 */
#include "platform/icu/icu_error.hpp"

namespace quillarden::platform::icu {

std::string icu_error_text(UErrorCode status) { return u_errorName(status); }

}  // namespace quillarden::platform::icu
