/*
 * Builds a plain-text request and reads the head of its answer straight from a buffered reader.
 * The parsed head can go to the redirect check, and the address that gives can go into the next
 * request. Unusable input shows in the return value, and nothing is kept between calls.
 */
#include "stream/icy/icy_head.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/http/header_map.hpp"
#include "platform/url/code_points.hpp"

namespace quillarden::stream {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_ascii_space(s[i])) ++i;
    // Trailing white space leaves an empty run at the end, which must not count as a word.
    if (i > start) pieces.push_back(s.substr(start, i - start));
  }
  return pieces;
}

// A decimal number with an optional "+", fitting 16 bits.
std::optional<std::uint16_t> parse_u16(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so `v` never passes 655,359 and cannot wrap: "65536" goes over the
    // limit on its last digit and is refused.
    if (v > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

// One head line against the shared budget `taken`; the line without its LF
// (and a CR before it).
std::expected<std::string, std::string> read_head_line(BufferedReader& reader, std::size_t& taken) {
  // The min keeps the subtraction from wrapping below zero. With 16,000 bytes taken, 384 are left;
  // with the budget spent nothing is read and the empty line fails below.
  const std::size_t allowance = kHeadBudget - std::min(taken, kHeadBudget);
  std::string line;
  if (allowance > 0) {
    auto got = reader.read_line(allowance);
    if (!got) return std::unexpected("read failed: " + got.error().message);
    line = std::move(*got);
  }
  taken += line.size();
  // The LF is the only proof of a whole line: input that ended early and a line cut by the
  // allowance both lack it.
  if (line.empty() || line.back() != '\n') return std::unexpected(std::string("head cut off or too long"));
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool is_request_safe(std::string_view s, bool allow_space) {
  return std::ranges::all_of(s, [allow_space](char ch) {
    // A plain char may be signed; as unsigned, bytes from 0x80 up fall outside the range, as CR,
    // LF and other controls do.
    const auto c = static_cast<unsigned char>(ch);
    return (c > 0x20 && c < 0x7F) || (allow_space && c == ' ');
  });
}

}  // namespace

std::optional<std::uint16_t> parse_status_line(std::string_view line) {
  // `pieces` holds views into `text`, which must therefore outlive them.
  const std::string text = platform::url::encode_utf8(platform::url::decode_utf8(line));
  const auto pieces = split_white(text);
  if (pieces.empty()) return std::nullopt;
  const std::string_view version = pieces[0];
  if (version != "ICY" && !(version.size() >= 5 && version.starts_with("HTTP/"))) return std::nullopt;
  if (pieces.size() < 2) return std::nullopt;
  const auto code = parse_u16(pieces[1]);
  // "ICY 099" parses to 99 and is refused, while "ICY +200" gives 200.
  if (!code || *code < 100 || *code > 999) return std::nullopt;
  return code;
}

std::expected<ResponseHead, std::string> read_response_head(BufferedReader& reader) {
  std::size_t status_taken = 0;
  auto status_line = read_head_line(reader, status_taken);
  if (!status_line) return std::unexpected("status line: " + status_line.error());
  ResponseHead head;
  const auto status = parse_status_line(*status_line);
  if (!status) return std::unexpected(std::string("not an ICY or HTTP status line"));
  head.status = *status;

  // The headers get a count of their own, so a long status line takes nothing from them. Skipped
  // lines count too, which bounds the loop.
  std::size_t headers_taken = 0;
  for (;;) {
    auto line = read_head_line(reader, headers_taken);
    if (!line) return std::unexpected("header lines: " + line.error());
    if (line->empty()) return head;
    if (auto field = platform::http::parse_header_line(*line))
      head.headers.append(field->first, std::move(field->second));
  }
}

std::optional<Url> fallback_redirect(const ResponseHead& head, const Url& current) {
  switch (head.status) {
    case 301: case 302: case 303: case 307: case 308:
      break;
    default:
      return std::nullopt;
  }
  const auto location = head.headers.get("location");
  if (!location || !platform::http::is_visible_ascii(*location)) return std::nullopt;
  std::string_view trimmed = *location;
  while (!trimmed.empty() && is_ascii_space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_ascii_space(trimmed.back())) trimmed.remove_suffix(1);
  // A relative Location is resolved against `current`. The scheme is not checked here;
  // `fallback_request` turns down an https target.
  auto next = current.join(trimmed);
  if (!next) return std::nullopt;
  return std::move(*next);
}

std::optional<std::string> fallback_request(const Url& url, std::string_view user_agent) {
  if (url.scheme() != "http" || !url.has_host() || url.host().empty()) return std::nullopt;
  std::string target(url.path());
  if (const auto query = url.query()) {
    target.push_back('?');
    target += *query;
  }
  std::string host(url.host());
  if (const auto port = url.port()) host += fmt::format(":{}", *port);
  // The parser already encodes what may not appear here; this keeps any
  // future slip from turning an address into extra request lines.
  if (target.empty() || !is_request_safe(target, false) || !is_request_safe(host, false) ||
      !is_request_safe(user_agent, true))
    return std::nullopt;
  // HTTP/1.0 keeps a conforming server from sending a chunked body, and the final empty line ends
  // the head.
  return fmt::format(
      "GET {} HTTP/1.0\r\nHost: {}\r\nUser-Agent: {}\r\nAccept: */*\r\nIcy-MetaData: 1\r\nConnection: close\r\n\r\n",
      target, host, user_agent);
}

}  // namespace quillarden::stream
