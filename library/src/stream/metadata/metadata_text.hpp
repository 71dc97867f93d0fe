// Clean-up of now-playing texts: one line, HTML character references, a
// length bound, and the record built from them.
#pragma once

#include <cstddef>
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

// The most bytes a now-playing text keeps. An ICY metadata block holds at
// most 4080 bytes, so every title a station can send there in UTF-8 fits
// whole; an ID3 frame or a playlist attribute can be a megabyte, and a
// legacy-encoded ICY title grows when it becomes UTF-8.
inline constexpr std::size_t kNowPlayingTextLimit = 4096;

// `text` cut to at most kNowPlayingTextLimit bytes at the last code point
// boundary within them, so no UTF-8 sequence is broken, and trimmed of the
// white space the cut leaves at its end. Shorter texts come back unchanged.
// Pure.
std::string bound_text(std::string text);

// A record whose present texts are flattened and bounded; a text that
// flattens to nothing becomes absent. Both absent: a cleared record. Every
// source builds its records here. Pure.
NowPlaying make_now_playing(std::optional<std::string> title, std::optional<std::string> artist,
                            MetadataSource source);

}  // namespace quillarden::stream
