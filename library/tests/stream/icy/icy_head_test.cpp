// The raw fallback's pure parts: status and header lines, the head budgets
// over a buffered reader, redirects and the exact request bytes.
#include "stream/icy/icy_head.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quillarden::stream {
namespace {

// Serves a fixed text in pieces of at most `step` bytes, like a slow socket.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  std::expected<std::size_t, IoError> receive(std::span<std::uint8_t> buf) override {
    ++receives_;
    const std::size_t n = std::min({buf.size(), step_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }
  std::size_t consumed() const { return pos_; }
  int receives_ = 0;

 private:
  std::string data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

std::string rest_of(BufferedReader& reader) {
  std::string out;
  std::uint8_t buf[100];
  for (;;) {
    auto n = reader.read(buf);
    EXPECT_TRUE(n);
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

TEST(StatusLine, OnlyIcyAndHttpWithAValidCode) {
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"ICY 200 OK", 200},
      {"ICY 200", 200},
      {"HTTP/1.0 302 Found", 302},
      {"HTTP/1.1 404 Not Found", 404},
      {"HTTP/2 200", 200},
      {"ICY +200 OK", 200},
      {"  ICY\t200\fOK  ", 200},
      {"ICY 999 X", 999},
      {"ICY 100", 100},
      {"ICY200 OK", std::nullopt},
      {"icy 200 OK", std::nullopt},
      {"HTTP 200 OK", std::nullopt},
      {"HTTP/ 200 OK", 200},
      {"ICY OK 200", std::nullopt},
      {"ICY 099 X", std::nullopt},
      {"ICY 1000", std::nullopt},
      {"ICY -200", std::nullopt},
      {"ICY +", std::nullopt},
      {"ICY 99999999999", std::nullopt},
      {"ICY", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe 200", std::nullopt},
  };
  for (const auto& [line, status] : cases) EXPECT_EQ(parse_status_line(line), status) << line;
}

TEST(HeaderLine, NamesAreTokensAndValuesHaveNoControls) {
  using Field = std::optional<std::pair<std::string, std::string>>;
  const std::vector<std::pair<std::string, Field>> cases = {
      {"Icy-MetaInt : 8192 ", std::pair{"icy-metaint", "8192"}},
      {"content-type:audio/mpeg", std::pair{"content-type", "audio/mpeg"}},
      {"x-empty:", std::pair{"x-empty", ""}},
      {"x-colon: a:b", std::pair{"x-colon", "a:b"}},
      {"icy-name: caf\xe9", std::pair{"icy-name", "caf\xe9"}},
      {"x-tab: a\tb", std::pair{"x-tab", "a\tb"}},
      {"no colon here", std::nullopt},
      {": value", std::nullopt},
      {"bad name: v", std::nullopt},
      {"b\xe4" "d: v", std::nullopt},
      {"x-ctl: a\x01" "b", std::nullopt},
      {"x-del: a\x7f", std::nullopt},
      {"x-vt: \x0b" "a", std::nullopt},
  };
  for (const auto& [line, field] : cases) EXPECT_EQ(platform::http::parse_header_line(line), field) << line;
}

TEST(ResponseHead, ReadsStatusHeadersAndLeavesTheBodyWhateverThePieceSizes) {
  const std::string answer =
      "ICY 200 OK\r\nicy-metaint: 16000\r\nicy-name: Caf\xe9\r\nline without colon\r\n"
      "content-type: audio/mpeg\r\nicy-name: second\nX-Bare-LF: yes\r\n\r\nBODY\r\n\r\nMORE";
  for (std::size_t step : {1u, 2u, 7u, 64u, 100000u}) {
    SCOPED_TRACE(step);
    BufferedReader reader(std::make_unique<MemorySource>(answer, step));
    auto head = read_response_head(reader);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->headers.get("icy-metaint"), "16000");
    EXPECT_EQ(head->headers.get_all("icy-name"), (std::vector<std::string_view>{"Caf\xe9", "second"}));
    EXPECT_EQ(head->headers.get("x-bare-lf"), "yes");
    EXPECT_EQ(head->headers.fields().size(), 5u);
    EXPECT_EQ(rest_of(reader), "BODY\r\n\r\nMORE");
  }
}

TEST(ResponseHead, BudgetsCutOffEndlessAndOverlongHeads) {
  const auto run = [](std::string answer) {
    auto source = std::make_unique<MemorySource>(std::move(answer), 4096);
    const MemorySource* raw = source.get();
    BufferedReader reader(std::move(source));
    auto head = read_response_head(reader);
    return std::pair{head.has_value(), raw->consumed()};
  };
  // A status line of 20000 bytes without a line feed: fails, and no more than
  // the budget plus one buffer is read.
  auto [ok, used] = run("ICY 200 " + std::string(20000, 'x'));
  EXPECT_FALSE(ok);
  EXPECT_LE(used, kHeadBudget + BufferedReader::kCapacity);

  // Short header lines adding up to more than the budget.
  std::string lines;
  for (int i = 0; lines.size() <= kHeadBudget; ++i) lines += "x-pad-" + std::to_string(i) + ": 0123456789\r\n";
  std::tie(ok, used) = run("ICY 200 OK\r\n" + lines + "\r\n");
  EXPECT_FALSE(ok);
  EXPECT_LE(used, 2 * kHeadBudget + BufferedReader::kCapacity);

  // Exactly the budget, empty line included, still fits; the status line has
  // a budget of its own.
  const std::string status = "ICY 200 OK\r\n";
  std::string exact = "x-fill: ";
  exact += std::string(kHeadBudget - exact.size() - 4, 'f') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), kHeadBudget);
  EXPECT_TRUE(run(status + exact + "body").first);
  EXPECT_FALSE(run(status + "x" + exact + "body").first);

  // A head that ends before its empty line, and garbage.
  EXPECT_FALSE(run("ICY 200 OK\r\nicy-name: cut").first);
  EXPECT_FALSE(run("").first);
  EXPECT_FALSE(run("\x16\xfe garbage\r\n\r\n").first);
}

TEST(FallbackRedirect, OnlyRedirectStatusesWithAUsableLocation) {
  const auto current = Url::parse("http://radio.example:8000/dir/stream");
  ASSERT_TRUE(current);
  const auto target = [&](std::uint16_t status, std::optional<std::string> location) -> std::optional<std::string> {
    ResponseHead head;
    head.status = status;
    if (location) head.headers.append("location", *location);
    auto next = fallback_redirect(head, *current);
    if (!next) return std::nullopt;
    return next->href();
  };
  EXPECT_EQ(target(302, "/live"), "http://radio.example:8000/live");
  EXPECT_EQ(target(301, "other"), "http://radio.example:8000/dir/other");
  EXPECT_EQ(target(307, "  https://secure.example/x  "), "https://secure.example/x");
  EXPECT_EQ(target(308, "//mirror.example/s"), "http://mirror.example/s");
  EXPECT_EQ(target(303, "http://[::1]:9000/"), "http://[::1]:9000/");
  EXPECT_EQ(target(300, "/live"), std::nullopt);
  EXPECT_EQ(target(304, "/live"), std::nullopt);
  EXPECT_EQ(target(200, "/live"), std::nullopt);
  EXPECT_EQ(target(302, std::nullopt), std::nullopt);
  EXPECT_EQ(target(302, "/caf\xe9"), std::nullopt);
  EXPECT_EQ(target(302, "http://[::1"), std::nullopt);
}

TEST(FallbackRequest, IsBuiltFromTheSerialisedPartsOnly) {
  const auto request = [](std::string_view address) -> std::optional<std::string> {
    auto url = Url::parse(address);
    if (!url) return std::nullopt;
    return fallback_request(*url, "Agent/1 (+https://example.org/)");
  };
  const std::string tail = "User-Agent: Agent/1 (+https://example.org/)\r\nAccept: */*\r\nIcy-MetaData: 1\r\n"
                           "Connection: close\r\n\r\n";
  EXPECT_EQ(request("http://[::1]:8000/stream?x=1#frag"),
            "GET /stream?x=1 HTTP/1.0\r\nHost: [::1]:8000\r\n" + tail);
  EXPECT_EQ(request("http://Radio.Example"), "GET / HTTP/1.0\r\nHost: radio.example\r\n" + tail);
  EXPECT_EQ(request("http://radio.example:80/a?"), "GET /a? HTTP/1.0\r\nHost: radio.example\r\n" + tail);
  // Credentials never reach the raw request.
  EXPECT_EQ(request("http://user:secret@radio.example/live"), "GET /live HTTP/1.0\r\nHost: radio.example\r\n" + tail);
  // CR, LF and other controls in an address are removed or encoded by the
  // parser and cannot add request lines.
  EXPECT_EQ(request("http://radio.example/a\r\nX-Injected: 1\r\n b?q\x01 #x"),
            "GET /aX-Injected:%201%20b?q%01%20 HTTP/1.0\r\nHost: radio.example\r\n" + tail);
  EXPECT_EQ(request("https://radio.example/"), std::nullopt);
  EXPECT_EQ(request("ftp://radio.example/"), std::nullopt);

  auto url = Url::parse("http://radio.example/");
  ASSERT_TRUE(url);
  EXPECT_EQ(fallback_request(*url, "bad\r\nagent"), std::nullopt);
}

}  // namespace
}  // namespace quillarden::stream
