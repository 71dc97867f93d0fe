// Turns the stream library's failures into the report's error: a code, an
// HTTP status where one is known, and the sentence people read.
#pragma once

#include <string>
#include <string_view>

#include "quillarden/error.hpp"
#include "report.hpp"

namespace quillarden::checker {

// Returns the report error for a library failure: the error's kind first,
// then (for network failures) the client error's kind, time-out and connect
// flags and the words of its chain of causes, then the words of the message.
// Never fails. Any thread.
CheckError classify_error(StreamError error);

// Returns the report error for a message text: the first "HTTP nnn" with a
// status from 100 to 599, else the first matching phrase; the message is the
// text unchanged. Never fails.
CheckError classify_text(std::string text);

// True when `lower_text` (already in lower case) names a failed host name
// lookup.
bool is_dns_failure(std::string_view lower_text);

// Returns `text` lower-cased for phrase matching. ASCII letters are mapped,
// and so are the only two non-ASCII characters whose full lower-case mapping
// yields ASCII (U+0130 and U+212A); every other character is kept as it is,
// since its lower case can never match an ASCII phrase.
std::string lower_for_matching(std::string_view text);

}  // namespace quillarden::checker
