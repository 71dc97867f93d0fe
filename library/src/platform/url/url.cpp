// The URL Standard's basic URL parser (without state override) and the URL
// serialiser.
#include "quillarden/url.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/url/code_points.hpp"
#include "platform/url/host_parser.hpp"
#include "platform/url/percent_encoding.hpp"

namespace quillarden {

using platform::url::EncodeSet;

// The return after the switch covers a value that matches none of the cases.
std::string_view to_string(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost:
      return "empty host";
    case UrlError::IdnaError:
      return "invalid international domain name";
    case UrlError::InvalidPort:
      return "invalid port number";
    case UrlError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case UrlError::RelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case UrlError::Overflow:
      return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

namespace {

// Lies above the last code point, U+10FFFF, so it cannot be mistaken for input and fails the
// letter and digit tests.
constexpr char32_t kEof = 0xFFFFFFFF;

// "file" is a special scheme but has no default port, so it falls through to none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t to_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Accepts "C|" as well as "C:". The Path state rewrites the bar to a colon when it stores the
// segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The letter pair counts only when the input ends there or a delimiter follows: "C:/x" and "C|"
// match, "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return to_lower(x) == to_lower(y); });
}

// Path segments keep their escapes, so a dot typed as "%2e" or "%2E" has to be recognised in that
// form.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_c0_or_space(char32_t c) { return c <= 0x20; }

}  // namespace

// Runs the state machine over one input; holds the URL being built.
class UrlParser {
 public:
  // `base` may be null, which means there is no base. It is not owned and has to outlive run().
  UrlParser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::expected<Url, UrlError> run();

 private:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
  };

  // Positions past the end read as kEof, so looking ahead with at(p_ + 1) needs no bounds check.
  // `i` must not be negative.
  char32_t at(std::ptrdiff_t i) const { return i < size() ? input_[static_cast<std::size_t>(i)] : kEof; }
  // Signed, because p_ may be -1 when the loop compares the two; an unsigned comparison would take
  // -1 for a huge position and stop the machine.
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  // The input from the current code point on.
  std::u32string_view rest() const { return std::u32string_view(input_).substr(static_cast<std::size_t>(p_)); }
  // Valid only while the path is a list; std::get throws when it is an opaque string. A base with
  // an opaque path cannot bring one here, since NoScheme sends it straight to Fragment.
  std::vector<std::string>& segments() { return std::get<std::vector<std::string>>(url_.path_); }
  void shorten_path();
  void set_host(const platform::url::ParsedHost& host);
  void copy_authority_from_base();
  void copy_path_from_base() { url_.path_ = base_->path_; }

  std::u32string input_;
  const Url* base_;
  Url url_;
  std::ptrdiff_t p_ = 0;  // the pointer; -1 means "start over at the first code point"
};

// Removes the last segment, for ".." and for relative references. The drive letter of a file URL
// stays: ".." applied to "/C:" leaves "/C:". An empty path is left alone.
void UrlParser::shorten_path() {
  auto& path = segments();
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

// The text form is made once, here, and Url::serialise only copies it. The numeric fields are
// written just for the matching kind.
void UrlParser::set_host(const platform::url::ParsedHost& host) {
  using namespace platform::url;
  url_.host_text_ = serialise_host(host);
  if (const auto* v4 = std::get_if<Ipv4Host>(&host)) {
    url_.host_ = HostKind::Ipv4;
    url_.ipv4_ = v4->address;
  } else if (const auto* v6 = std::get_if<Ipv6Host>(&host)) {
    url_.host_ = HostKind::Ipv6;
    url_.ipv6_ = v6->pieces;
  } else if (std::holds_alternative<DomainHost>(host)) {
    url_.host_ = HostKind::Domain;
  } else if (std::holds_alternative<OpaqueHost>(host)) {
    url_.host_ = HostKind::Opaque;
  } else {
    url_.host_ = HostKind::Empty;
  }
}

// For references that name no authority of their own, such as "c" or "/c": user, password, host
// and port all come from the base.
void UrlParser::copy_authority_from_base() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.ipv4_ = base_->ipv4_;
  url_.ipv6_ = base_->ipv6_;
  url_.host_text_ = base_->host_text_;
  url_.port_ = base_->port_;
}

// Each round looks at one code point, or at the end marker, and either consumes it or hands it to
// another state. Errors return at once, so a Url is produced only from input that was accepted
// whole.
std::expected<Url, UrlError> UrlParser::run() {
  using namespace platform::url;
  // Starts out as a list of segments; only the Scheme state turns it into an opaque string.
  url_.path_ = std::vector<std::string>{};
  State state = State::SchemeStart;
  // Shared by the states for the scheme, authority, host, port, path segment and query text in
  // turn. A state that finishes with it must clear it, or the leftovers join the next part.
  std::string buffer;  // UTF-8
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const bool has_base = base_ != nullptr;

  // The step of the loop runs after each case. A case that does --p_ therefore makes the next
  // state see the same code point again, and ++p_ skips one that was already checked by looking
  // ahead.
  for (p_ = 0;; ++p_) {
    const char32_t c = at(p_);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(static_cast<char>(to_lower(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p_;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(static_cast<char>(to_lower(c)));
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer);
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (url_.is_special() && has_base && base_->scheme_ == url_.scheme_) {
            // With a base of the same scheme, "http:c" is a relative reference. Without one, the
            // next case treats "c" as the authority.
            state = State::SpecialRelativeOrAuthority;
          } else if (url_.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p_ + 1) == '/') {
            // The slash has been seen by looking ahead, so it is stepped over here.
            state = State::PathOrAuthority;
            ++p_;
          } else {
            url_.path_ = std::string{};
            state = State::OpaquePath;
          }
        } else {
          // What was collected is not a scheme after all, as in "foo/bar". The text must be
          // dropped, since it is read again as part of a relative reference.
          buffer.clear();
          state = State::NoScheme;
          p_ = -1;  // start over from the first code point
        }
        break;

      case State::NoScheme:
        if (!has_base) return std::unexpected(UrlError::RelativeUrlWithoutBase);
        // A base such as "mailto:x" has no segments to resolve against, so only a reference that
        // starts with "#" is accepted.
        if (base_->has_opaque_path() && c != '#') return std::unexpected(UrlError::RelativeUrlWithCannotBeABaseBase);
        if (base_->has_opaque_path()) {
          url_.scheme_ = base_->scheme_;
          copy_path_from_base();
          url_.query_ = base_->query_;
          url_.fragment_ = std::string{};
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --p_;
        } else {
          state = State::File;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p_ + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::Relative:
        url_.scheme_ = base_->scheme_;
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (url_.is_special() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          // The base's query survives only when the reference is empty or starts with "#". A "?"
          // replaces it, and a new path discards it.
          copy_authority_from_base();
          copy_path_from_base();
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string{};
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string{};
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // Drops the last segment of the base: "c" against "/a/b" gives "/a/c".
            shorten_path();
            state = State::Path;
            --p_;
          }
        }
        break;

      case State::RelativeSlash:
        if (url_.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority_from_base();
          state = State::Path;
          --p_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p_ + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turned out to belong to the credentials, so it is put back escaped:
          // "a@b@h" gives the user "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char32_t b : decode_utf8(buffer)) {
            // The first colon splits user from password and is dropped. Later ones belong to the
            // password and are written as "%3A". The flag is kept across "@" signs, so the split
            // happens once.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url_.password_ : url_.username_, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected(UrlError::EmptyHost);
          // Goes back to the first code point after the last "@", so that the Host state can read
          // that text again. The count is in code points, as p_ is, and not in bytes of the
          // buffer. With "ab" collected p_ goes back 3, and the loop step brings it to "a".
          p_ -= static_cast<std::ptrdiff_t>(decode_utf8(buffer).size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          append_utf8(buffer, c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 literal, so only one outside them starts the
        // port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(UrlError::EmptyHost);
          auto host = parse_host(buffer, url_.is_special());
          if (!host) return std::unexpected(host.error());
          set_host(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
          // The delimiter is left for PathStart, which has to see it.
          --p_;
          if (url_.is_special() && buffer.empty()) return std::unexpected(UrlError::EmptyHost);
          auto host = parse_host(buffer, url_.is_special());
          if (!host) return std::unexpected(host.error());
          set_host(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          append_utf8(buffer, c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Testing after each digit also keeps `port` from overflowing: it never exceeds
              // 65535 * 10 + 9. Leading zeros do no harm.
              if (port > 65535) return std::unexpected(UrlError::InvalidPort);
            }
            if (default_port(url_.scheme_) == port)
              url_.port_.reset();
            else
              url_.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p_;
        } else {
          return std::unexpected(UrlError::InvalidPort);
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        url_.host_ = HostKind::Empty;
        url_.host_text_.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (has_base && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.host_text_ = base_->host_text_;
          copy_path_from_base();
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string{};
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string{};
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // A reference that brings its own drive letter replaces the whole path of the base;
            // any other one drops only the last segment.
            if (!starts_with_windows_drive_letter(rest()))
              shorten_path();
            else
              segments().clear();
            state = State::Path;
            --p_;
          }
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (has_base && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.host_text_ = base_->host_text_;
            const auto* base_path = std::get_if<std::vector<std::string>>(&base_->path_);
            if (!starts_with_windows_drive_letter(rest()) &&
                base_path && !base_path->empty() && is_normalized_windows_drive_letter((*base_path)[0]))
              segments().push_back((*base_path)[0]);
          }
          state = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer carries the drive letter into the path
          } else if (buffer.empty()) {
            url_.host_ = HostKind::Empty;
            url_.host_text_.clear();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return std::unexpected(host.error());
            const auto* domain = std::get_if<DomainHost>(&*host);
            if (domain && domain->ascii == "localhost")
              set_host(EmptyHost{});
            else
              set_host(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          append_utf8(buffer, c);
        }
        break;

      case State::PathStart:
        if (url_.is_special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query_ = std::string{};
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string{};
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p_;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (url_.is_special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url_.is_special() && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path();
            // When ".." is the last segment, an empty segment keeps the trailing slash: "/a/b/.."
            // becomes "/a/". With a slash after it, the next segment supplies that.
            if (!slash) segments().emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            // A final "." also leaves a trailing slash, while "./" in the middle adds nothing.
            segments().emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file URL can be a drive letter; "C|" is stored as "C:".
            if (url_.scheme_ == "file" && segments().empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            segments().push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url_.query_ = std::string{};
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string{};
            state = State::Fragment;
          }
        } else {
          append_percent_encoded(buffer, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = std::string{};
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string{};
          state = State::Fragment;
        } else if (c != kEof) {
          // Writes straight into the path and not into the buffer, since an opaque path has no
          // segments and its dots mean nothing.
          append_percent_encoded(std::get<std::string>(url_.path_), c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // The query is collected raw and encoded in one go at its end. Special schemes also
          // escape the apostrophe.
          const EncodeSet set = url_.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (char32_t b : decode_utf8(buffer)) append_percent_encoded(*url_.query_, b, set);
          buffer.clear();
          if (c == '#') {
            url_.fragment_ = std::string{};
            state = State::Fragment;
          }
        } else {
          append_utf8(buffer, c);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_percent_encoded(*url_.fragment_, c, EncodeSet::Fragment);
        break;
    }
    // The machine stops after a run that left the pointer on the end.
    if (p_ >= size()) break;
  }
  // Must come after the last change to the parts, because href_ and path_text_ are built from
  // them.
  url_.serialise();
  return std::move(url_);
}

// Rebuilds path_text_ and then href_ from the parsed parts. The parts were escaped while parsing,
// so they are joined here without further encoding.
void Url::serialise() {
  path_text_.clear();
  if (const auto* opaque = std::get_if<std::string>(&path_)) {
    path_text_ = *opaque;
  } else {
    for (const std::string& segment : std::get<std::vector<std::string>>(path_)) {
      path_text_.push_back('/');
      path_text_ += segment;
    }
  }
  href_ = scheme_;
  href_.push_back(':');
  if (host_) {
    href_ += "//";
    // A password without a user is still written, as ":p@". With both empty the "@" is left out as
    // well.
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) {
        href_.push_back(':');
        href_ += password_;
      }
      href_.push_back('@');
    }
    href_ += host_text_;
    if (port_) {
      href_.push_back(':');
      href_ += std::to_string(*port_);
    }
  } else if (!has_opaque_path()) {
    const auto& segments = std::get<std::vector<std::string>>(path_);
    // "/." keeps a path that begins with "//" from reading as an authority.
    if (segments.size() > 1 && segments[0].empty()) href_ += "/.";
  }
  href_ += path_text_;
  if (query_) {
    href_.push_back('?');
    href_ += *query_;
  }
  if (fragment_) {
    href_.push_back('#');
    href_ += *fragment_;
  }
}

namespace {

std::expected<std::u32string, UrlError> prepare_input(std::string_view input) {
  // Checked on the byte count, before decoding allocates anything.
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(UrlError::Overflow);
  std::u32string cps = platform::url::decode_utf8(input);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_c0_or_space(cps[b])) ++b;
  while (e > b && is_c0_or_space(cps[e - 1])) --e;
  std::u32string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (cps[i] != '\t' && cps[i] != '\n' && cps[i] != '\r') out.push_back(cps[i]);
  return out;
}

}  // namespace

// Without a base, input that has no scheme fails with RelativeUrlWithoutBase.
std::expected<Url, UrlError> Url::parse(std::string_view input) {
  auto cps = prepare_input(input);
  if (!cps) return std::unexpected(cps.error());
  return UrlParser(std::move(*cps), nullptr).run();
}

// An input with a scheme of its own may still use the base, when both schemes are special and
// equal. The base is read only during this call.
std::expected<Url, UrlError> Url::parse(std::string_view input, const Url& base) {
  auto cps = prepare_input(input);
  if (!cps) return std::unexpected(cps.error());
  return UrlParser(std::move(*cps), &base).run();
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

HostKind Url::host_kind() const { return host_.value_or(HostKind::Empty); }

std::optional<std::uint32_t> Url::ipv4() const {
  if (host_ != HostKind::Ipv4) return std::nullopt;
  return ipv4_;
}

std::optional<std::array<std::uint16_t, 8>> Url::ipv6() const {
  if (host_ != HostKind::Ipv6) return std::nullopt;
  return ipv6_;
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

// Empty for an opaque path. The views point into this Url and must not be used after it is changed
// or destroyed.
std::vector<std::string_view> Url::path_segments() const {
  std::vector<std::string_view> out;
  if (const auto* segments = std::get_if<std::vector<std::string>>(&path_))
    for (const std::string& s : *segments) out.emplace_back(s);
  return out;
}

// None means there was no "?", while an empty view means nothing followed it. The view points into
// this Url.
std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

// Tells a missing fragment from an empty one, as query() does, and its view is bound to this Url
// in the same way.
std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

}  // namespace quillarden
