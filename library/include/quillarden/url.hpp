// Web addresses as browsers read them (the WHATWG URL Standard): parsing,
// joining relative references and the one canonical serialisation. The library
// and the checker validate, join and print every address through this type, so
// an address means the same thing everywhere and the text handed to the HTTP
// client is always plain ASCII.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillarden {

// Why an address does not parse. The texts of to_string() are what users see
// inside "Not a valid address: {}".
enum class UrlError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  Overflow,
};

// The lower-case description of a parse failure, e.g. "invalid port number".
std::string_view to_string(UrlError error);

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

// A parsed address. Immutable once built; copies are independent. All
// accessors return views into the URL itself.
class Url {
 public:
  // Parses an absolute address. Fails with the reason a browser would refuse
  // it (RelativeUrlWithoutBase for "example.com/x"). Any thread.
  static std::expected<Url, UrlError> parse(std::string_view input);
  // Parses `input` as a reference relative to `base` ("../a", "//host/",
  // "?q", or an absolute address, which ignores the base).
  static std::expected<Url, UrlError> parse(std::string_view input, const Url& base);
  // Same as parse(reference, *this).
  std::expected<Url, UrlError> join(std::string_view reference) const { return parse(reference, *this); }

  // The serialisation: always ASCII, scheme and domain lower-case, default
  // port dropped, dot segments resolved.
  const std::string& href() const { return href_; }

  // Lower-case scheme without the ":".
  std::string_view scheme() const { return scheme_; }
  // http, https, ws, wss, ftp and file: the schemes with a host and a path.
  bool is_special() const;
  std::string_view username() const { return username_; }
  std::string_view password() const { return password_; }

  bool has_host() const { return host_.has_value(); }
  // Host kind; Empty also when the URL has no host at all (check has_host).
  HostKind host_kind() const;
  // The host as serialised: lower-case ASCII domain, dotted IPv4, IPv6 in
  // brackets; empty when there is none.
  std::string_view host() const { return host_text_; }
  // The 32-bit value of an IPv4 host; none for other hosts.
  std::optional<std::uint32_t> ipv4() const;
  // The eight 16-bit pieces of an IPv6 host; none for other hosts.
  std::optional<std::array<std::uint16_t, 8>> ipv6() const;

  // The port written in the address, unless it was the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The explicit port, else the scheme's default (80, 443, 21; none for
  // schemes without one).
  std::optional<std::uint16_t> port_or_known_default() const;

  // Serialised path: "/" for an http address written without one; an opaque
  // path such as the "x@y" of "mailto:x@y" is returned as it is.
  std::string_view path() const { return path_text_; }
  // True for addresses like "mailto:x" or "data:,x" that have no hierarchy
  // and cannot serve as a base for relative references.
  bool has_opaque_path() const { return std::holds_alternative<std::string>(path_); }
  // The path's segments, in order ("/a/b/" gives "a", "b", ""); empty for an
  // opaque path.
  std::vector<std::string_view> path_segments() const;

  // Text after "?" without the "?": present and empty for "http://h/?".
  std::optional<std::string_view> query() const;
  // Text after "#" without the "#".
  std::optional<std::string_view> fragment() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  Url() = default;
  // Computes href_ and path_text_ from the parts.
  void serialise();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<HostKind> host_;  // none: the URL has no host
  std::uint32_t ipv4_ = 0;         // for HostKind::Ipv4
  std::array<std::uint16_t, 8> ipv6_{};  // for HostKind::Ipv6
  std::string host_text_;          // the host's serialisation
  std::optional<std::uint16_t> port_;
  std::variant<std::vector<std::string>, std::string> path_;  // segments, or an opaque path
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;

  // Derived when built.
  std::string href_;
  std::string path_text_;
};

}  // namespace quillarden
