// What the header readers make of a response's headers.
#include "stream/icy/icy_headers.hpp"

#include <gtest/gtest.h>

namespace quillarden::stream {
namespace {

HeaderMap headers_of(std::initializer_list<std::pair<std::string, std::string>> fields) {
  HeaderMap h;
  for (const auto& [name, value] : fields) h.append(name, value);
  return h;
}

TEST(IcyHeaders, ReadsTheFourFields) {
  MetadataCharset charset;
  const auto h = headers_of({{"icy-metaint", "16000"},
                             {"icy-name", "  Radio \xc3\x9c" "ber  "},
                             {"Content-Type", "audio/mpeg; charset=x"},
                             {"icy-br", "128,128"},
                             {"icy-metaint", "99"}});
  const IcyHeaders got = icy_headers(h, charset);
  EXPECT_EQ(got.metaint, 16000u);
  EXPECT_EQ(got.station_name, "Radio \xc3\x9c" "ber");
  EXPECT_EQ(got.content_type, "audio/mpeg; charset=x");
  EXPECT_EQ(got.advertised_kbps, 128u);
}

TEST(IcyHeaders, MissingOrInvalidValuesCountAsAbsent) {
  MetadataCharset charset;
  const IcyHeaders none = icy_headers(HeaderMap{}, charset);
  EXPECT_EQ(none.metaint, 0u);
  EXPECT_EQ(none.station_name, std::nullopt);
  EXPECT_EQ(none.content_type, std::nullopt);
  EXPECT_EQ(none.advertised_kbps, std::nullopt);

  const std::vector<std::pair<std::string, std::uint64_t>> metaints = {
      {"+8192", 8192}, {" 8192 ", 8192}, {"-1", 0}, {"8k", 0}, {"", 0}, {"+", 0},
      {"18446744073709551615", 18446744073709551615u}, {"18446744073709551616", 0}, {"81\x01" "92", 0}};
  for (const auto& [value, expected] : metaints)
    EXPECT_EQ(icy_headers(headers_of({{"icy-metaint", value}}), charset).metaint, expected) << value;

  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> bitrates = {
      {"96 , 96", 96}, {"   96", 96}, {"+64", 64}, {"a", std::nullopt}, {"", std::nullopt},
      {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {",128", std::nullopt}};
  for (const auto& [value, expected] : bitrates)
    EXPECT_EQ(icy_headers(headers_of({{"icy-br", value}}), charset).advertised_kbps, expected) << value;

  EXPECT_EQ(icy_headers(headers_of({{"icy-name", "   "}}), charset).station_name, std::nullopt);
  EXPECT_EQ(icy_headers(headers_of({{"content-type", ""}}), charset).content_type, "");
  EXPECT_EQ(icy_headers(headers_of({{"content-type", "audio/mp\xe9g"}}), charset).content_type, std::nullopt);
  EXPECT_EQ(icy_headers(headers_of({{"content-type", " audio/mpeg\t"}}), charset).content_type, " audio/mpeg\t");
}

TEST(IcyHeaders, ALatinOneNameGoesThroughTheStreamsCharset) {
  MetadataCharset charset(std::string("fr"));
  const IcyHeaders got = icy_headers(headers_of({{"icy-name", "Caf\xe9 Radio"}}), charset);
  EXPECT_EQ(got.station_name, "Caf\xc3\xa9 Radio");
  EXPECT_FALSE(charset.evidence().empty());
}

TEST(FiniteDownload, NeedsAValidLengthAndNoIcyHeader) {
  EXPECT_TRUE(is_finite_download(headers_of({{"content-length", "0"}})));
  EXPECT_TRUE(is_finite_download(headers_of({{"content-length", " 12345 "}, {"content-type", "audio/mpeg"}})));
  EXPECT_FALSE(is_finite_download(headers_of({{"content-length", "0"}, {"icy-br", "128"}})));
  EXPECT_FALSE(is_finite_download(headers_of({{"Icy-Name", "x"}, {"content-length", "10"}})));
  EXPECT_FALSE(is_finite_download(headers_of({{"content-length", "12 bytes"}})));
  EXPECT_FALSE(is_finite_download(headers_of({{"content-type", "audio/mpeg"}})));
  EXPECT_FALSE(is_finite_download(headers_of({{"content-length", "-1"}})));
}

TEST(Html, ContentTypesThatNameAPage) {
  EXPECT_TRUE(is_html("text/html"));
  EXPECT_TRUE(is_html("text/html; charset=utf-8"));
  EXPECT_TRUE(is_html(" TEXT/HTML"));
  EXPECT_TRUE(is_html("\xe3\x80\x80text/html"));  // an ideographic space is white space too
  EXPECT_FALSE(is_html(std::nullopt));
  EXPECT_FALSE(is_html(""));
  EXPECT_FALSE(is_html("text/htm"));
  EXPECT_FALSE(is_html("application/xhtml+xml"));
  EXPECT_FALSE(is_html("audio/mpeg"));
}

}  // namespace
}  // namespace quillarden::stream
