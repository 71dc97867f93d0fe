// Which decoder a stream's metadata gets: the detector's candidates, weighed
// with the top-level-domain hint. ICU ignores a declared encoding, and on
// short titles its first guess is often wrong, so the hint is ours to apply.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/icu/charset_detector.hpp"

namespace quillarden::stream {

// A candidate the hint may prefer wins over the most confident one when its
// confidence falls short of it by at most this much; beyond that the text
// plainly is something else (a German title on a Russian station).
inline constexpr int kHintMargin = 30;

// The ICU converter name of the WHATWG decoder for a detector answer, or
// nullopt when no WHATWG decoder fits it (UTF-8, whose text did not validate;
// UTF-16/32 and EBCDIC, which titles never are; ISO-2022, which WHATWG
// decodes to nothing). ISO-8859-1 and ISO-8859-9 map to windows-1252 and
// windows-1254 as WHATWG does, so that 0x85 is "…" and not a line break. Pure.
std::optional<std::string> whatwg_decoder_for(std::string_view detector_name);

// The converter name to decode with: the most confident usable candidate, or,
// with a hint that names encodings for its country or language, the most
// confident of those when it is within kHintMargin of the top. No usable
// candidate: the hint's first encoding, else windows-1252. Pure.
std::string choose_decoder(std::span<const platform::icu::CharsetCandidate> candidates,
                           const std::optional<std::string>& hint);

}  // namespace quillarden::stream
