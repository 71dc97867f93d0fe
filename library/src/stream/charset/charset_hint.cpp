/*
 * Derives a two-letter hint from a station's address and falls back to the user's first preferred
 * locale. Both sources must end up as two lowercase ASCII letters, but only the host's label is
 * also held against the list of generic codes.
 */
#include "stream/charset/charset_hint.hpp"

#include <algorithm>
#include <array>

#include "platform/locale.hpp"
#include "quillarden/url.hpp"

namespace quillarden::stream {

namespace {

// Country codes marketed as generic domains: their stations say nothing
// about the language of their titles.
constexpr std::array<std::string_view, 23> kGenericCountryCodes{
    "ac", "ai", "bz", "cc", "cd", "co", "cx", "dj", "fm", "gg", "in", "io",
    "la", "me", "ms", "nu", "st", "tk", "to", "tv", "vc", "vu", "ws",
};

bool two_lower_letters(std::string_view s) {
  return s.size() == 2 && std::ranges::all_of(s, [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

std::optional<std::string> host_tld_hint(std::string_view host) {
  // A host without a dot is its own label. The last part of an IPv4 address fails the letter test,
  // so it gives no hint.
  const auto dot = host.rfind('.');
  const std::string_view label = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (!two_lower_letters(label)) return std::nullopt;
  if (std::ranges::find(kGenericCountryCodes, label) != kGenericCountryCodes.end()) return std::nullopt;
  return std::string(label);
}

std::optional<std::string> locale_tld_hint(const std::vector<std::string>& locales) {
  if (locales.empty()) return std::nullopt;
  std::string_view tag = locales.front();
  // find returns npos, the largest value, for an absent separator, so min takes the earlier one
  // present or keeps the whole tag. "pt.UTF-8" is first cut to "pt.UTF", then to "pt".
  tag = tag.substr(0, std::min(tag.find('_'), tag.find('-')));
  tag = tag.substr(0, std::min(tag.find('@'), tag.find('.')));
  std::string lowered(tag);
  std::ranges::transform(lowered, lowered.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  if (!two_lower_letters(lowered)) return std::nullopt;
  return lowered;
}

std::optional<std::string> metadata_tld_hint(std::string_view address) {
  if (auto url = Url::parse(address)) {
    if (auto hint = host_tld_hint(url->host())) return hint;
  }
  return locale_tld_hint(platform::preferred_locales());
}

}  // namespace quillarden::stream
