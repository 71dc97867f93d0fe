// The URL Standard's host parser: domains, IPv4 in all its number forms, IPv6
// literals and the opaque hosts of non-special schemes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "quillarden/url.hpp"

namespace quillarden::platform::url {

struct DomainHost {
  std::string ascii;  // lower-case ASCII, IDNA applied
};
struct Ipv4Host {
  std::uint32_t address;
};
struct Ipv6Host {
  std::array<std::uint16_t, 8> pieces;
};
struct OpaqueHost {
  std::string text;  // percent-encoded with the C0 control set
};
struct EmptyHost {};

using ParsedHost = std::variant<DomainHost, Ipv4Host, Ipv6Host, OpaqueHost, EmptyHost>;

// Parses the host part of an address (UTF-8, brackets included for IPv6).
// `special` selects domain parsing (http, https, ...) over opaque hosts.
// Fails with InvalidIpv6Address, InvalidIpv4Address, IdnaError or
// InvalidDomainCharacter. Never called with an empty input for special schemes.
std::expected<ParsedHost, UrlError> parse_host(std::string_view input, bool special);

// Dotted decimal, "192.0.2.1".
std::string serialise_ipv4(std::uint32_t address);
// Lower-case hex with the first longest run of zero pieces written "::",
// without brackets.
std::string serialise_ipv6(const std::array<std::uint16_t, 8>& pieces);
// The host as it appears in an address (IPv6 in brackets).
std::string serialise_host(const ParsedHost& host);

}  // namespace quillarden::platform::url
