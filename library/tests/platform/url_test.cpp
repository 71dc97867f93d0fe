#include "quillarden/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace quillarden {
namespace {

// One case: an input, an optional base, and either the serialisation or the
// failure expected.
struct Case {
  std::string input;
  std::optional<std::string> base;
  std::variant<std::string, UrlError> expected;
};

void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("input: " + c.input + (c.base ? " base: " + *c.base : ""));
    std::optional<Url> base;
    if (c.base) {
      auto parsed = Url::parse(*c.base);
      ASSERT_TRUE(parsed) << "base does not parse";
      base = *parsed;
    }
    const auto got = base ? Url::parse(c.input, *base) : Url::parse(c.input);
    if (const auto* href = std::get_if<std::string>(&c.expected)) {
      ASSERT_TRUE(got) << "failed with " << to_string(got.error());
      EXPECT_EQ(got->href(), *href);
      // The serialisation is a fixed point: it parses to itself.
      auto again = Url::parse(got->href());
      ASSERT_TRUE(again);
      EXPECT_EQ(again->href(), got->href());
    } else {
      ASSERT_FALSE(got) << "parsed as " << got->href();
      EXPECT_EQ(to_string(got.error()), to_string(std::get<UrlError>(c.expected)));
    }
  }
}

TEST(UrlParse, SchemesHostsAndPortsAreNormalised) {
  check_cases({
      {"HTTP://EXAMPLE.COM:80/", {}, "http://example.com/"},
      {"https://x:443/", {}, "https://x/"},
      {"https://x:80/", {}, "https://x:80/"},
      {"http://f:00000000000000/c", {}, "http://f:0/c"},
      {"http://f:00000000000000000000080/c", {}, "http://f/c"},
      {"http://example.com:65535/", {}, "http://example.com:65535/"},
      {"http://example.com", {}, "http://example.com/"},
      {"http:/example.com/", {}, "http://example.com/"},
      {"http:example.com/", {}, "http://example.com/"},
      {"http:\\\\www.google.com\\foo", {}, "http://www.google.com/foo"},
      {"http://user:pass@foo:21/bar;par?b#c", {}, "http://user:pass@foo:21/bar;par?b#c"},
      {"https://test:@test", {}, "https://test@test/"},
      {"https://:@test", {}, "https://test/"},
      {"http://us er:p@ss@h/", {}, "http://us%20er:p%40ss@h/"},
      {"ftp://FTP.example.com/x", {}, "ftp://ftp.example.com/x"},
      {"ftp://h:21/", {}, "ftp://h/"},
  });
}

TEST(UrlParse, WhiteSpaceAndControlsAreTrimmedRemovedOrEncoded) {
  check_cases({
      {"  http://example.com/  ", {}, "http://example.com/"},
      {"\x01http://example.com/\x1f", {}, "http://example.com/"},
      {"http://example\t.\norg", {}, "http://example.org/"},
      {"http://h/a\r\nb", {}, "http://h/ab"},
      {"http://h/a\x01" "b", {}, "http://h/a%01b"},
      {"http://h/a b", {}, "http://h/a%20b"},
      {"http://h/\"q\"<>`{}", {}, "http://h/%22q%22%3C%3E%60%7B%7D"},
      // "^" is in the path set only (and in userinfo's, which holds the path
      // set); queries, fragments and opaque paths keep it.
      {"http://radio.example/live^hq.mp3", {}, "http://radio.example/live%5Ehq.mp3"},
      {"http://h/a^b/%5E?c^d#e^f", {}, "http://h/a%5Eb/%5E?c^d#e^f"},
      {"non-special://h/a^b?c^d", {}, "non-special://h/a%5Eb?c^d"},
      {"http://u^v:p^w@h/", {}, "http://u%5Ev:p%5Ew@h/"},
      {"mailto:a^b", {}, "mailto:a^b"},
      {"http://h/foo\xc2\xa9", {}, "http://h/foo%C2%A9"},
      {"http://h/\xff", {}, "http://h/%EF%BF%BD"},
      {"http://h/?a b'\"", {}, "http://h/?a%20b%27%22"},
      {"http://h/?", {}, "http://h/?"},
      {"http://h/#a b`", {}, "http://h/#a%20b%60"},
      {"http://www.google.com/foo?bar=baz#", {}, "http://www.google.com/foo?bar=baz#"},
      {"http://h/?x#y#z", {}, "http://h/?x#y#z"},
      {"non-special://h/?'", {}, "non-special://h/?'"},
  });
}

TEST(UrlParse, DotSegmentsAreResolved) {
  check_cases({
      {"http://example.com/foo/%2e", {}, "http://example.com/foo/"},
      {"http://example.com/foo/%2e%2", {}, "http://example.com/foo/%2e%2"},
      {"http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar", {}, "http://example.com/%2e.bar"},
      {"http://example.com////../..", {}, "http://example.com//"},
      {"http://example.com/foo/bar//../..", {}, "http://example.com/foo/"},
      {"http://example.com/foo/bar//..", {}, "http://example.com/foo/bar/"},
      {"http://example.com/foo/..", {}, "http://example.com/"},
      {"http://example.com/foo/./", {}, "http://example.com/foo/"},
      {"http://example.com/../../x", {}, "http://example.com/x"},
      {"http://example.com/a/%2E%2E/b", {}, "http://example.com/b"},
  });
}

TEST(UrlParse, PercentSequencesUserinfoAndUnicodePaths) {
  check_cases({
      {"http://example.com/foo%00%51", {}, "http://example.com/foo%00%51"},
      {"http://example.com/foo%", {}, "http://example.com/foo%"},
      {"http://example.com/foo%2zbar", {}, "http://example.com/foo%2zbar"},
      {"http://example.com/(%28:%3A%29)", {}, "http://example.com/(%28:%3A%29)"},
      {"http://example.com/foo\tbar", {}, "http://example.com/foobar"},
      {"http://example.com\\\\foo\\\\bar", {}, "http://example.com//foo//bar"},
      {"http://example.com/@asdf%40", {}, "http://example.com/@asdf%40"},
      {"http://example.com/\xe4\xbd\xa0\xe5\xa5\xbd", {}, "http://example.com/%E4%BD%A0%E5%A5%BD"},
      {"http://example.com/\xef\xbb\xbf/foo", {}, "http://example.com/%EF%BB%BF/foo"},
      {"http://example.com/?x=\xc3\xa9", {}, "http://example.com/?x=%C3%A9"},
      {"http://www.google.com/foo?bar=baz# \xc2\xbb", {}, "http://www.google.com/foo?bar=baz#%20%C2%BB"},
      {"http://&a:foo(b]c@d:2/", {}, "http://&a:foo(b%5Dc@d:2/"},
      {"http://::@c@d:2", {}, "http://:%3A%40c@d:2/"},
      {"http://example.com/foo/../../..", {}, "http://example.com/"},
      {"http://[www.google.com]/", {}, UrlError::InvalidIpv6Address},
      {"http://[::1]x/", {}, UrlError::InvalidIpv6Address},
      {"http://0..0x300/", {}, UrlError::InvalidIpv4Address},
      {"http://0x100.2.3.4/", {}, UrlError::InvalidIpv4Address},
  });
}

TEST(UrlParse, DomainsGoThroughIdna) {
  check_cases({
      {"http://ExAmPlE.CoM/", {}, "http://example.com/"},
      {"http://B\xc3\xbc" "cher.de/", {}, "http://xn--bcher-kva.de/"},
      {"http://fa\xc3\x9f.de/", {}, "http://xn--fa-hia.de/"},
      {"http://%E2%98%83.com/", {}, "http://xn--n3h.com/"},
      {"http://\xef\xbc\xa7\xef\xbc\xaf.com", {}, "http://go.com/"},
      {"http://ex%41mple.com", {}, "http://example.com/"},
      {"http://xn--bcher-kva.de/", {}, "http://xn--bcher-kva.de/"},
      {"http://-x-.com/", {}, "http://-x-.com/"},
      {"http://a..b/", {}, "http://a..b/"},
      {"http://a.b.c.d.e/", {}, "http://a.b.c.d.e/"},
      {"http://example.com./", {}, "http://example.com./"},
      {"http://xn--a.com/", {}, UrlError::IdnaError},
      {"http://\xc2\xad/", {}, UrlError::IdnaError},
      {"http://%C2%AD/", {}, UrlError::IdnaError},
      {"http://\xff.com/", {}, UrlError::IdnaError},
      {"http://a b/", {}, UrlError::InvalidDomainCharacter},
      {"http://a<b/", {}, UrlError::InvalidDomainCharacter},
      {"http://a%20b/", {}, UrlError::InvalidDomainCharacter},
      {"http://a%00b/", {}, UrlError::InvalidDomainCharacter},
      {"http://%zz%66%a.com", {}, UrlError::InvalidDomainCharacter},
      {"http://a^b/", {}, UrlError::InvalidDomainCharacter},
  });
}

TEST(UrlParse, Ipv4HostsInEveryNumberForm) {
  check_cases({
      {"http://192.168.0.1/", {}, "http://192.168.0.1/"},
      {"http://0x7f.1/", {}, "http://127.0.0.1/"},
      {"http://192.0x00A80001", {}, "http://192.168.0.1/"},
      {"http://0300.0250.0.1", {}, "http://192.168.0.1/"},
      {"http://4294967295", {}, "http://255.255.255.255/"},
      {"http://1.2.3.4.", {}, "http://1.2.3.4/"},
      {"http://0x.0x.0", {}, "http://0.0.0.0/"},
      {"http://127.1/", {}, "http://127.0.0.1/"},
      {"http://%30%78%37%66.1/", {}, "http://127.0.0.1/"},
      {"http://4294967296", {}, UrlError::InvalidIpv4Address},
      {"http://256.256.256.256", {}, UrlError::InvalidIpv4Address},
      {"http://1.2.3.256", {}, UrlError::InvalidIpv4Address},
      {"http://1.2.3.4.5", {}, UrlError::InvalidIpv4Address},
      {"http://foo.09", {}, UrlError::InvalidIpv4Address},
      {"http://foo.0x", {}, UrlError::InvalidIpv4Address},
      {"http://999999999999999999999", {}, UrlError::InvalidIpv4Address},
      {"http://1.2.3.4.5.foo/", {}, "http://1.2.3.4.5.foo/"},
  });
}

TEST(UrlParse, Ipv6Hosts) {
  check_cases({
      {"http://[1:0::]", {}, "http://[1::]/"},
      {"http://[::]", {}, "http://[::]/"},
      {"http://[::1]:8000/stream", {}, "http://[::1]:8000/stream"},
      {"http://[0:0:0:0:0:0:13.1.68.3]", {}, "http://[::d01:4403]/"},
      {"http://[::127.0.0.1]", {}, "http://[::7f00:1]/"},
      {"http://[0:0:1:0:0:0:0:1]", {}, "http://[0:0:1::1]/"},
      {"http://[1:0:0:2:0:0:3:4]", {}, "http://[1::2:0:0:3:4]/"},
      {"http://[2001:DB8::1]:80/", {}, "http://[2001:db8::1]/"},
      {"http://[1:2:3:4:5:6:7:8]", {}, "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[1:2:3:4:5:6:7:8:9]", {}, UrlError::InvalidIpv6Address},
      {"http://[::1.2.3.]", {}, UrlError::InvalidIpv6Address},
      {"http://[::1.]", {}, UrlError::InvalidIpv6Address},
      {"http://[::1.2.3.4.5]", {}, UrlError::InvalidIpv6Address},
      {"http://[::01.2.3.4]", {}, UrlError::InvalidIpv6Address},
      {"http://[1:::2]", {}, UrlError::InvalidIpv6Address},
      {"http://[:1]", {}, UrlError::InvalidIpv6Address},
      {"http://[1:]", {}, UrlError::InvalidIpv6Address},
      {"http://[::1", {}, UrlError::InvalidIpv6Address},
      {"http://[g::1]", {}, UrlError::InvalidIpv6Address},
      {"http://[]", {}, UrlError::InvalidIpv6Address},
  });
}

TEST(UrlParse, FailuresUsersSee) {
  check_cases({
      {"", {}, UrlError::RelativeUrlWithoutBase},
      {"example.com/x", {}, UrlError::RelativeUrlWithoutBase},
      {"//example.com/", {}, UrlError::RelativeUrlWithoutBase},
      {"http://", {}, UrlError::EmptyHost},
      {"http:///", {}, UrlError::EmptyHost},
      {"http://user@/x", {}, UrlError::EmptyHost},
      {"http://@/x", {}, UrlError::EmptyHost},
      {"http://:80/", {}, UrlError::EmptyHost},
      {"http://f:b/c", {}, UrlError::InvalidPort},
      {"http://f: /c", {}, UrlError::InvalidPort},
      {"http://f:999999/c", {}, UrlError::InvalidPort},
      {"http://f:65536/", {}, UrlError::InvalidPort},
      {"http://f:99999999999999999999999/", {}, UrlError::InvalidPort},
      {"sc:// /", {}, UrlError::InvalidDomainCharacter},
  });
  EXPECT_EQ(to_string(UrlError::Overflow), "URLs more than 4 GB are not supported");
  EXPECT_EQ(to_string(UrlError::IdnaError), "invalid international domain name");
}

TEST(UrlParse, OtherSchemesParseSoTheyCanBeNamed) {
  check_cases({
      {"mms://Host/stream", {}, "mms://Host/stream"},
      {"MMS://host", {}, "mms://host"},
      {"foo://", {}, "foo://"},
      {"mailto:Foo@Bar", {}, "mailto:Foo@Bar"},
      {"data:text/plain,a b", {}, "data:text/plain,a b"},
      {"sc://\xc3\xb1", {}, "sc://%C3%B1"},
      {"non-special://test:@test/x", {}, "non-special://test@test/x"},
      {"web+demo:/.//not-a-host/", {}, "web+demo:/.//not-a-host/"},
      {"file:///tmp/x", {}, "file:///tmp/x"},
      {"file://localhost/x", {}, "file:///x"},
      {"file:///C|/x", {}, "file:///C:/x"},
  });
}

TEST(UrlJoin, ReferencesAgainstAHierarchicalBase) {
  const std::string base = "http://a/b/c/d;p?q";
  check_cases({
      {"g:h", base, "g:h"},
      {"g", base, "http://a/b/c/g"},
      {"./g", base, "http://a/b/c/g"},
      {"g/", base, "http://a/b/c/g/"},
      {"/g", base, "http://a/g"},
      {"//g", base, "http://g/"},
      {"?y", base, "http://a/b/c/d;p?y"},
      {"g?y", base, "http://a/b/c/g?y"},
      {"#s", base, "http://a/b/c/d;p?q#s"},
      {"g#s", base, "http://a/b/c/g#s"},
      {"g^h?y^z", base, "http://a/b/c/g%5Eh?y^z"},
      {";x", base, "http://a/b/c/;x"},
      {"", base, "http://a/b/c/d;p?q"},
      {".", base, "http://a/b/c/"},
      {"..", base, "http://a/b/"},
      {"../g", base, "http://a/b/g"},
      {"../..", base, "http://a/"},
      {"../../../g", base, "http://a/g"},
      {"/./g", base, "http://a/g"},
      {"/../g", base, "http://a/g"},
      {"g.", base, "http://a/b/c/g."},
      {"..g", base, "http://a/b/c/..g"},
      {"./g/.", base, "http://a/b/c/g/"},
      {"g/../h", base, "http://a/b/c/h"},
      {"g;x=1/../y", base, "http://a/b/c/y"},
      {"http:g", base, "http://a/b/c/g"},
      {"http::@c:29", "http://example.org/foo/bar", "http://example.org/foo/:@c:29"},
      {"https:g", base, "https://g/"},
      {"\\\\x\\y", base, "http://x/y"},
      {"  \t :foo.com   \n", "http://example.org/foo/bar", "http://example.org/foo/:foo.com"},
      {"http://f:21/ b ? d # e ", "http://example.org/foo/bar", "http://f:21/%20b%20?%20d%20#%20e"},
      {"https://other.example/live", base, "https://other.example/live"},
      {"//[::1]:8000/x", base, "http://[::1]:8000/x"},
      {"x", "mailto:a@b", UrlError::RelativeUrlWithCannotBeABaseBase},
      {"#frag", "mailto:a@b", "mailto:a@b#frag"},
  });
}

TEST(UrlParts, AccessorsGiveTheSerialisedParts) {
  auto url = Url::parse("HTTP://User:Pw@[::1]:8000/stream/a?x=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->username(), "User");
  EXPECT_EQ(url->password(), "Pw");
  EXPECT_EQ(url->host_kind(), HostKind::Ipv6);
  EXPECT_EQ(url->host(), "[::1]");
  EXPECT_EQ(url->ipv6(), (std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(url->port(), 8000);
  EXPECT_EQ(url->path(), "/stream/a");
  EXPECT_EQ(url->path_segments(), (std::vector<std::string_view>{"stream", "a"}));
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "frag");

  auto plain = Url::parse("http://Radio.Example");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->host_kind(), HostKind::Domain);
  EXPECT_EQ(plain->host(), "radio.example");
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->port_or_known_default(), 80);
  EXPECT_EQ(plain->path(), "/");
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(plain->fragment(), std::nullopt);

  auto v4 = Url::parse("https://10.0.0.1/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->ipv4(), 0x0A000001u);
  EXPECT_EQ(v4->port_or_known_default(), 443);

  auto opaque = Url::parse("mailto:x@y");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->has_host());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->path(), "x@y");
}

TEST(UrlParts, NoControlByteSurvivesIntoTheSerialisation) {
  // Addresses end up in request lines: nothing below 0x21 or above 0x7E may
  // appear in what the parser writes, whatever the input held.
  static constexpr char kNasty[] = "http://h/a\r\nHost: evil\x00\x7f\xc2\x85?q\r\n#f\x0b";
  const std::string nasty(kNasty, sizeof kNasty - 1);
  auto url = Url::parse(nasty);
  ASSERT_TRUE(url);
  for (unsigned char c : url->href()) EXPECT_TRUE(c > 0x20 && c < 0x7f) << int(c);
}

}  // namespace
}  // namespace quillarden
