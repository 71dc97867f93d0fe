// The one place where ICU's status codes become our texts.
#pragma once

#include <unicode/utypes.h>

#include <string>

namespace quillarden::platform::icu {

// ICU's name for a failed status ("U_FILE_ACCESS_ERROR", ...), for messages.
std::string icu_error_text(UErrorCode status);

}  // namespace quillarden::platform::icu
