/*
 * Turns the host part of an address into one of five host variants, and such a variant back into
 * text. parse_host picks the branch: a leading bracket leads to parse_ipv6, a non-special scheme
 * to an opaque or empty host, and the rest is percent-decoded, mapped by domain_to_ascii and read
 * as IPv4 when its last label looks numeric. The forbidden-character and numeric checks run after
 * the mapping, so they judge the final ASCII name and not the spelling that was typed. No state is
 * kept between calls.
 */
#include "platform/url/host_parser.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/url/code_points.hpp"
#include "platform/url/idna.hpp"
#include "platform/url/percent_encoding.hpp"

namespace quillarden::platform::url {

namespace {

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A "%" is refused here but not by the host check above. Domain text has been percent-decoded once
// by now, so "%2541" arrives as "%41" and fails.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything else, the end marker of parse_ipv6 included, so callers can test a
// position without a separate bounds check. Decimal and octal digits are read through it too; the
// caller compares the result with its radix.
int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Yields at least one part, even for empty input, so callers may use back() unchecked. "1.2."
// gives "1", "2" and "". The parts are views into `s` and live no longer than its text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x").
// Values beyond 2^32 saturate: they fail later as out of range either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    // A bare "0x" leaves no digits, and the loop below then returns 0.
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : input) {
    const int d = hex_digit(static_cast<unsigned char>(c));
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    // Clamping after each digit keeps the next step from overflowing: 2^40 * 16 still fits in 64
    // bits. The clamp lies above the largest limit parse_ipv4 tests, 2^32, so a clamped value is
    // still refused.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Whether the last label looks numeric, which makes the host an IPv4
// address (and a failure when it is not a valid one).
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  // One trailing dot is ignored: "1.2.3.4." is judged by its "4".
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; })) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts after dropping one trailing dot. An empty part in the middle, as in
// "1..2", fails in parse_ipv4_number.
std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(UrlError::InvalidIpv4Address);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(UrlError::InvalidIpv4Address);
  // The last number fills all the bytes the others leave. For "1.2.3" the limit is 2^(8 * 2) =
  // 65536, and the address is 3 + (1 << 24) + (2 << 16), which is 1.2.0.3.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    return std::unexpected(UrlError::InvalidIpv4Address);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Fills `address` from the left, with `piece` as the next index to write. `compress` remembers the
// index just after a "::"; the pieces written from there on are moved to the right end once the
// input is used up.
std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto fail = [] { return std::unexpected(UrlError::InvalidIpv6Address); };
  const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : char32_t{0xFFFFFFFF}; };
  constexpr char32_t kEof = 0xFFFFFFFF;

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    // The "::" takes up a piece itself, so it stands for at least one zero piece.
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    // Guards the writes to `address` below: a ninth piece would land outside the array.
    if (piece == 8) return fail();
    if (at(p) == ':') {
      if (compress) return fail();
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_digit(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail();
      // The digits just read as hex were the start of a decimal number, so they are read again.
      // The embedded IPv4 address fills two pieces, hence the limit of six before it.
      p -= length;
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail();
        }
        if (!is_ascii_digit(at(p))) return fail();
        while (is_ascii_digit(at(p))) {
          const unsigned number = at(p) - '0';
          // A digit after a leading 0 fails, so "0" is accepted and "01" is not.
          if (!v4)
            v4 = number;
          else if (*v4 == 0)
            return fail();
          else
            v4 = *v4 * 10 + number;
          if (*v4 > 255) return fail();
          ++p;
        }
        // Two decimal numbers share one piece: 192 and then 1 give 192 * 0x100 + 1 = 0xC001.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end fails. "1::" gets past this test because only its first colon
      // has been consumed here.
      if (at(p) == kEof) return fail();
    } else if (at(p) != kEof) {
      return fail();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the loop leaves 1 at index 0, 2 at index 2, compress = 2 and piece = 3. The one
    // swap exchanges indexes 2 and 7, giving 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be written out. This also refuses "[]".
    return fail();
  }
  return address;
}

}  // namespace

std::expected<ParsedHost, UrlError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::unexpected(UrlError::InvalidIpv6Address);
    const std::u32string inner = decode_utf8(input.substr(1, input.size() - 2));
    auto pieces = parse_ipv6(inner);
    if (!pieces) return std::unexpected(pieces.error());
    return Ipv6Host{*pieces};
  }
  if (!special) {
    const std::u32string cps = decode_utf8(input);
    std::string text;
    for (char32_t c : cps) {
      // "%" is not in this set, so escapes in an opaque host stay as they were typed and are not
      // decoded.
      if (is_forbidden_host_code_point(c)) return std::unexpected(UrlError::InvalidDomainCharacter);
      append_percent_encoded(text, c, EncodeSet::C0Control);
    }
    if (text.empty()) return EmptyHost{};
    return OpaqueHost{std::move(text)};
  }
  // Percent-decode, then read the bytes as UTF-8 (invalid bytes become U+FFFD,
  // which the IDNA step refuses).
  const std::string domain = encode_utf8(decode_utf8(percent_decode(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(UrlError::IdnaError);
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_code_point(c)) return std::unexpected(UrlError::InvalidDomainCharacter);
  // Once the name looks numeric there is no way back to a domain: a bad IPv4 address is an error.
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(v4.error());
    return Ipv4Host{*v4};
  }
  return DomainHost{std::move(*ascii)};
}

std::string serialise_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of at least two zero pieces is compressed.
  std::optional<std::size_t> compress;
  // Starting at 1 means a lone zero piece is written as "0". The strict comparison below keeps the
  // first of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written one colon, so only a run at the start needs
      // both. 1:0:0:2:0:0:0:3 becomes "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::string serialise_host(const ParsedHost& host) {
  struct Visitor {
    std::string operator()(const DomainHost& h) const { return h.ascii; }
    std::string operator()(const Ipv4Host& h) const { return serialise_ipv4(h.address); }
    std::string operator()(const Ipv6Host& h) const {
      std::string out = "[";  // appended, not `literal + string`: GCC 12 warns on that wrongly
      out += serialise_ipv6(h.pieces);
      out += ']';
      return out;
    }
    std::string operator()(const OpaqueHost& h) const { return h.text; }
    std::string operator()(const EmptyHost&) const { return {}; }
  };
  return std::visit(Visitor{}, host);
}

}  // namespace quillarden::platform::url
