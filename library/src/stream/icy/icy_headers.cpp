/*
 * Turns raw header values into typed fields, with numbers going through one strict decimal parser.
 * Values must be visible ASCII except the station name, whose bytes are decoded with the stream's
 * charset. The network thread uses the results to find metadata blocks, tell a finite download
 * from a live stream and turn away web pages.
 */
#include "stream/icy/icy_headers.hpp"

#include <limits>

#include "stream/metadata/unicode_space.hpp"

namespace quillarden::stream {

namespace {

using platform::http::is_visible_ascii;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// The first value of `name` when it is visible ASCII.
std::optional<std::string_view> visible_value(const HeaderMap& headers, std::string_view name) {
  const auto value = headers.get(name);
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_decimal(std::string_view value) {
  std::string_view s = trim_ascii(value);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. At v = 1844674407370955161 a digit of 5 gives the
    // 64-bit maximum and passes; a digit of 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

IcyHeaders icy_headers(const HeaderMap& headers, MetadataCharset& charset) {
  IcyHeaders out;
  if (const auto metaint = visible_value(headers, "icy-metaint"))
    out.metaint = parse_decimal(*metaint).value_or(0);

  // Read without the visible ASCII test, since a name may carry bytes of other charsets.
  if (const auto name = headers.get("icy-name")) {
    const std::string text = decode_metadata_text(charset, *name);
    const std::string_view trimmed = trim_white_space(text);
    if (!trimmed.empty()) out.station_name = std::string(trimmed);
  }

  if (const auto type = visible_value(headers, "content-type")) out.content_type = std::string(*type);

  if (const auto br = visible_value(headers, "icy-br")) {
    // Without a comma `find` gives npos and `substr` keeps the whole value; "128,64" gives 128.
    const auto kbps = parse_decimal(br->substr(0, br->find(',')));
    if (kbps && *kbps <= std::numeric_limits<std::uint32_t>::max())
      out.advertised_kbps = static_cast<std::uint32_t>(*kbps);
  }
  return out;
}

bool is_finite_download(const HeaderMap& headers) {
  // A length of 0 counts as known; a value that does not parse makes the stream live, and so its
  // end an outage.
  const auto length = visible_value(headers, "content-length");
  if (!length || !parse_decimal(*length)) return false;
  for (const auto& field : headers.fields())
    if (field.name.starts_with("icy-")) return false;
  return true;
}

bool is_html(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  const std::string_view s = trim_white_space_start(*content_type);
  constexpr std::string_view kHtml = "text/html";
  if (s.size() < kHtml.size()) return false;
  for (std::size_t i = 0; i < kHtml.size(); ++i) {
    char c = s[i];
    // 'T' (84) becomes 't' (116). Only the prefix is compared, so "Text/HTML; charset=utf-8"
    // matches.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kHtml[i]) return false;
  }
  return true;
}

}  // namespace quillarden::stream
