// Clean-up of now-playing texts: one line, HTML character references, and the
// record built from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quillarden/events.hpp"

namespace quillarden::stream {

// The one-line form of a metadata text: split at every line break (LF, VT,
// FF, CR, NEL, LS, PS; each one a separator, so CR LF gives an empty piece),
// each piece trimmed of Unicode White_Space, empty pieces dropped, the rest
// joined with single spaces. Runs of spaces inside a piece stay. Bytes that
// are not UTF-8 are kept as they are. Pure.
std::string flatten_text(std::string_view text);

// HTML character references decoded in one left-to-right pass: the names lt,
// gt, amp, quot, apos, nbsp (to a plain space) and numeric references to
// printable scalar values, each closed by ";" within 15 bytes of its "&".
// Text produced by a reference is not looked at again; anything that is not a
// valid reference is copied unchanged. Pure.
std::string decode_entities(std::string_view text);

// A record whose present texts are flattened; a text that flattens to
// nothing becomes absent. Both absent: a cleared record. Pure.
NowPlaying make_now_playing(std::optional<std::string> title, std::optional<std::string> artist,
                            MetadataSource source);

}  // namespace quillarden::stream
