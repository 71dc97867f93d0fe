// The top-level-domain hint that helps guess the legacy encoding of a
// station's metadata texts: from the station's host, else from the user's
// locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillarden::stream {

// The host's last label when it is a country code that says something about
// a language: two letters a-z, and not one of the codes sold worldwide as
// generic names (fm, tv, io, ...). `host` as the URL parser writes it. Pure.
std::optional<std::string> host_tld_hint(std::string_view host);

// The language of the first locale in `locales` (as platform::preferred_locales
// gives them), when it is two letters: "de-AT" gives "de"; "C" gives none. Pure.
std::optional<std::string> locale_tld_hint(const std::vector<std::string>& locales);

// The hint for a station at `address`: its host's, else the user's locale's.
// An address that does not parse gives no host hint. Any thread.
std::optional<std::string> metadata_tld_hint(std::string_view address);

}  // namespace quillarden::stream
