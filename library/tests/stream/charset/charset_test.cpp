// Metadata text decoding: UTF-8 untouched, legacy encodings guessed from the
// stream's evidence with the hint applied over ICU's candidates.
#include "stream/charset/charset.hpp"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "platform/icu/converter.hpp"
#include "stream/charset/charset_choice.hpp"

namespace quillarden::stream {
namespace {

// `utf8` in the legacy encoding ICU calls `encoding`.
std::string encode(const char* encoding, const std::string& utf8) {
  // ICU functions return at once if the status passed in already holds a failure, so it must start
  // as U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  // Four output bytes per input byte plus slack is ample for the encodings used here, so no sizing
  // pass is needed.
  std::string out(utf8.size() * 4 + 8, '\0');
  const int32_t n = ucnv_convert(encoding, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                 static_cast<int32_t>(utf8.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  // The returned length replaces the generous initial size; without this the trailing zero bytes
  // would become part of the encoded title.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(MetadataCharset, ValidUtf8ComesOutUnchangedAndLeavesTheEvidenceAlone) {
  const std::vector<std::string> texts{"", "Die Ärzte - Männer", "Кино - Группа крови", "\xEF\xBB\xBF  BOM kept  ",
                                       "宇多田ヒカル - First Love"};
  // The empty string stands for no hint and is turned into nullopt below.
  for (const char* hint : {"", "de", "ru", "jp"}) {
    MetadataCharset charset(*hint ? std::optional<std::string>(hint) : std::nullopt);
    for (const std::string& text : texts) {
      EXPECT_EQ(decode_metadata_text(charset, text), text) << hint;
    }
    // One object decodes all five texts, so this also shows that none of them left a trace for
    // later guesses.
    EXPECT_TRUE(charset.evidence().empty());
  }
}

TEST(MetadataCharset, OnlyTwoLowerCaseLettersCountAsAHint) {
  EXPECT_EQ(MetadataCharset(std::string("de")).tld_hint(), std::optional<std::string>("de"));
  // An unusable hint is dropped, not repaired: "DE" is not lowered to "de".
  for (const char* bad : {"DE", "d", "deu", "d1", ".d", ""}) {
    EXPECT_FALSE(MetadataCharset(std::string(bad)).tld_hint().has_value()) << bad;
  }
}

struct Station {
  const char* name;
  const char* encoding;  // how the station writes its titles
  std::optional<std::string> hint;
  std::size_t settled_by;  // at the latest from this title (1-based) on, all decode right
  std::vector<std::string> titles;
};

const std::vector<std::string> kGerman{"Die Ärzte - Schrei nach Liebe", "Herbert Grönemeyer - Männer",
                                       "Sportfreunde Stiller - Ein Kompliment", "Rosenstolz - Ich bin ich",
                                       "Wolfgang Petry - Wahnsinn", "Die Toten Hosen - Tage wie diese"};
const std::vector<std::string> kFrench{"Édith Piaf - Non, je ne regrette rien", "Indila - Dernière danse",
                                       "Francis Cabrel - Je l'aime à mourir", "Céline Dion - Pour que tu m’aimes encore…",
                                       "Stromae - Alors on danse"};
const std::vector<std::string> kRussian{"Кино - Группа крови", "Земфира - Хочешь?", "Любэ - Конь",
                                        "Сплин - Выхода нет", "ДДТ - Что такое осень", "Мумий Тролль - Утекай"};
const std::vector<std::string> kJapanese{"宇多田ヒカル - First Love", "スピッツ - ロビンソン", "米津玄師 - Lemon",
                                         "あいみょん - マリーゴールド", "YOASOBI - 夜に駆ける"};

// Each station feeds its titles in order to a single MetadataCharset, because the guess rests on
// what has accumulated. Without a hint, the Cyrillic encodings may need until the third title and
// Shift_JIS until the second; with a matching hint the first title must already be right.
TEST(MetadataCharset, TheGuessSettlesAsTheTitlesOfAStreamAccumulate) {
  const std::vector<Station> stations{
      {"Latin-1, no hint", "ISO-8859-1", std::nullopt, 1, kGerman},
      {"Latin-1, hint de", "ISO-8859-1", "de", 1, kGerman},
      {"windows-1252, hint fr", "windows-1252", "fr", 1, kFrench},
      {"windows-1252, no hint", "windows-1252", std::nullopt, 1, kFrench},
      {"windows-1251, hint ru", "windows-1251", "ru", 1, kRussian},
      {"windows-1251, no hint", "windows-1251", std::nullopt, 3, kRussian},
      {"KOI8-R, hint ru", "KOI8-R", "ru", 1, kRussian},
      {"KOI8-R, no hint", "KOI8-R", std::nullopt, 3, kRussian},
      {"Shift_JIS, hint jp", "Shift_JIS", "jp", 1, kJapanese},
      {"Shift_JIS, locale ja", "Shift_JIS", "ja", 1, kJapanese},
      {"Shift_JIS, no hint", "Shift_JIS", std::nullopt, 2, kJapanese},
  };
  for (const Station& station : stations) {
    MetadataCharset charset(station.hint);
    std::size_t settled = 1;  // from this title on, every one decoded right
    for (std::size_t i = 0; i < station.titles.size(); ++i) {
      const std::string decoded = decode_metadata_text(charset, encode(station.encoding, station.titles[i]));
      // A wrong title at index i is title i + 1 counted from 1, so the earliest settled point is i
      // + 2. If only indexes 0 and 1 fail, settled ends as 3; if the last title fails, it ends one
      // past the title count and the check below fails.
      if (decoded != station.titles[i]) settled = i + 2;
    }
    EXPECT_LE(settled, station.settled_by) << station.name;
    // Once settled, every earlier title of the stream decodes right too.
    for (const std::string& title : station.titles) {
      // A fresh object is filled for each title, so that the evidence is the same whole stream
      // each time and is not swollen by the titles decoded before.
      MetadataCharset replay(station.hint);
      for (const std::string& t : station.titles) decode_metadata_text(replay, encode(station.encoding, t));
      EXPECT_EQ(decode_metadata_text(replay, encode(station.encoding, title)), title) << station.name;
    }
  }
}

// The hint stays "ru" throughout, yet each German title has to decode right, starting with the
// first, when there is only one text of evidence.
TEST(MetadataCharset, AHintDoesNotOverrideTextThatPlainlyIsSomethingElse) {
  MetadataCharset charset(std::string("ru"));
  for (const std::string& title : kGerman) {
    EXPECT_EQ(decode_metadata_text(charset, encode("ISO-8859-1", title)), title);
  }
}

TEST(MetadataCharset, OneStrayLatinByteInUtf8GetsASingleByteDecoding) {
  MetadataCharset charset;
  // "Café - Ça va" with a Latin-1 é inside otherwise valid UTF-8.
  const std::string decoded = decode_metadata_text(charset, std::string("Caf\xE9 - \xC3\x87" "a va"));
  EXPECT_EQ(decoded.find("\xEF\xBF\xBD"), std::string::npos) << decoded;
  EXPECT_EQ(decoded.substr(0, 5), "Caf\xC3\xA9");
  // The evidence holds the raw bytes as received, not the decoded text, and each text is closed by
  // a newline.
  EXPECT_EQ(charset.evidence(), std::string("Caf\xE9 - \xC3\x87" "a va\n"));
}

TEST(MetadataCharset, Latin1AnswersDecodeAsWindows1252SoAnEllipsisIsNoLineBreak) {
  MetadataCharset charset(std::string("de"));
  // Byte 85 is the control character NEL in ISO-8859-1 but an ellipsis in windows-1252.
  const std::string decoded = decode_metadata_text(charset, std::string("Sch\xF6n und so\x85"));
  EXPECT_EQ(decoded, "Schön und so…");
}

TEST(MetadataCharset, StreamsKeepTheirEvidenceApart) {
  MetadataCharset first;
  for (const std::string& title : kRussian) decode_metadata_text(first, encode("windows-1251", title));
  MetadataCharset second;
  EXPECT_TRUE(second.evidence().empty());
  // Were the Russian titles of the first object shared, they would weigh on this guess, which has
  // just one German title to go on.
  EXPECT_EQ(decode_metadata_text(second, encode("ISO-8859-1", kGerman[0])), kGerman[0]);
  EXPECT_EQ(second.evidence(), encode("ISO-8859-1", kGerman[0]) + "\n");
}

TEST(MetadataCharset, EvidenceIsCappedAtTheNewestWholeTexts) {
  MetadataCharset charset;
  std::string last;
  // The filler brings each text to between 219 and 221 bytes, so 400 of them come to roughly 88 KB
  // and each entry, newline included, stays under the 256 bytes of slack allowed below.
  const std::string filler(200, 'x');
  for (int i = 0; i < 400; ++i) {
    last = encode("ISO-8859-1", "Grönemeyer Nummer " + std::to_string(i) + filler);
    decode_metadata_text(charset, last);
  }
  const std::string_view evidence = charset.evidence();
  EXPECT_LE(evidence.size(), kCharsetEvidenceLimit);
  // Dropping whole texts leaves a gap at the limit smaller than one entry. A larger gap would mean
  // that more was thrown away than needed.
  EXPECT_GT(evidence.size(), kCharsetEvidenceLimit - 256);
  EXPECT_TRUE(evidence.ends_with(last + "\n"));
  // The store must begin at the start of a text; cutting in the middle could split a multibyte
  // character and mislead the detector.
  EXPECT_TRUE(evidence.starts_with(encode("ISO-8859-1", "Grönemeyer Nummer ")));

  // One text larger than the whole store keeps its newest part.
  const std::string huge(kCharsetEvidenceLimit + 100, '\xE9');
  decode_metadata_text(charset, huge);
  // The closing newline counts towards the limit, so of this text one byte less than the limit
  // remains.
  EXPECT_EQ(charset.evidence().size(), kCharsetEvidenceLimit);
  EXPECT_EQ(charset.evidence().back(), '\n');
}

TEST(MetadataCharset, AStationThatChangesItsEncodingIsFollowedOnceTheOldEvidenceIsGone) {
  // ICU's single-byte recognisers read only the start of their input: only a
  // store that keeps the newest texts lets them see the new encoding.
  MetadataCharset charset;
  // The modulo cycles through the titles, which gives enough German text to dominate the guess
  // before the encoding changes.
  for (int i = 0; i < 300; ++i) decode_metadata_text(charset, encode("ISO-8859-1", kGerman[i % kGerman.size()]));
  std::string last;
  for (int i = 0; i < 400; ++i) last = decode_metadata_text(charset, encode("windows-1251", kRussian[i % kRussian.size()]));
  // Only the last result is checked, since titles decoded soon after the switch may still follow
  // the old evidence. Index 399 % 6 is 3, the fourth Russian title.
  EXPECT_EQ(last, kRussian[399 % kRussian.size()]);
}

TEST(MetadataCharset, MalformedAndUnmappedBytesBecomeReplacementCharacters) {
  // ICU substitutes U+001A for unmapped bytes of some single-byte tables.
  auto arabic = platform::icu::Converter::create("ISO-8859-6");
  ASSERT_TRUE(arabic);
  // A1 has no character in ISO-8859-6. It must come out as U+FFFD and leave its neighbours intact.
  EXPECT_EQ(arabic->decode(std::vector<std::uint8_t>{'a', 0xA1, 'b'}), "a\xEF\xBF\xBD" "b");
  auto japanese = platform::icu::Converter::create("Shift_JIS");
  ASSERT_TRUE(japanese);
  // A lead byte cut off by the end of the text.
  EXPECT_EQ(japanese->decode(std::vector<std::uint8_t>{'x', 0x82}), "x\xEF\xBF\xBD");
  EXPECT_FALSE(platform::icu::Converter::create("no-such-encoding"));
}

TEST(ChooseDecoder, TheHintPicksAmongCandidatesWithinItsMargin) {
  using platform::icu::CharsetCandidate;
  struct Case {
    const char* what;
    std::vector<CharsetCandidate> candidates;
    std::optional<std::string> hint;
    const char* expected;
  };
  // Candidates carry a confidence. With the hint "ru", windows-1251 at 8 still beats ISO-8859-6 at
  // 25, a gap of 17, but at 10 it loses to ISO-8859-1 at 82, a gap of 72. Unicode and EBCDIC
  // candidates are passed over, and an empty remainder falls back to the hint's first choice or to
  // windows-1252.
  const std::vector<Case> cases{
      {"nothing usable, no hint", {{"UTF-8", 15}, {"UTF-16LE", 10}}, std::nullopt, "windows-1252"},
      {"nothing usable, the hint's first choice", {}, "ru", "windows-1251"},
      {"top candidate without a hint", {{"ISO-8859-6", 25}, {"windows-1251", 8}}, std::nullopt, "ISO-8859-6"},
      {"hinted candidate within the margin", {{"ISO-8859-6", 25}, {"windows-1251", 8}}, "ru", "windows-1251"},
      {"hinted candidate too far below", {{"ISO-8859-1", 82}, {"windows-1251", 10}}, "ru", "windows-1252"},
      {"tie broken by the hint's order", {{"ISO-8859-5", 8}, {"KOI8-R", 8}}, "ru", "KOI8-R"},
      {"ISO-8859-1 decodes as windows-1252", {{"ISO-8859-1", 50}}, std::nullopt, "windows-1252"},
      {"ISO-8859-9 decodes as windows-1254", {{"ISO-8859-9", 50}}, std::nullopt, "windows-1254"},
      {"EUC-KR decodes as windows-949", {{"EUC-KR", 100}}, std::nullopt, "windows-949"},
      {"EBCDIC is never chosen", {{"IBM420_ltr", 42}, {"GB18030", 10}}, std::nullopt, "gb18030"},
      {"a hint with no table entry changes nothing", {{"windows-1250", 40}, {"ISO-8859-1", 30}}, "fm", "windows-1250"},
      {"a language used as domain", {{"windows-1252", 14}, {"Shift_JIS", 10}}, "ja", "Shift_JIS"},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_decoder(c.candidates, c.hint), c.expected) << c.what;
}

}  // namespace
}  // namespace quillarden::stream
