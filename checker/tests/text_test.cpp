/*
 * Pins the exact wording of the checker's two text outputs, the multi-line report and the one-line
 * quiet form, and the cleaning of outside text that both print. The tests build a CheckReport in
 * memory, set just the fields under test and compare whole strings, so a changed space, label or
 * rounding fails them. The first covers the status word, the next two which parts appear or are
 * left out, and the last hostile names, URLs and errors.
 */
#include "text.hpp"

#include <gtest/gtest.h>

namespace quillarden::checker {
namespace {

// Builds an Up report whose numbers sit on rounding edges. 2.25 is an exact tie and prints as 2.2,
// while 2.35 is stored slightly above and prints as 2.4. 1005 ms becomes 1.005 s, stored slightly
// below, hence 1.00. The station stays empty, so the URL serves as the headline.
CheckReport playing(std::optional<double> rms, std::optional<double> peak) {
  auto r = CheckReport::create("http://r.example/a", "2026-12-31T09:00:00Z");
  r.status = CheckStatus::Up;
  r.timing_ms.resolve = 1005;
  r.stream = StreamReport{"direct", "http://r.example/a", std::nullopt};
  r.station = StationReport{};
  r.audio = AudioReport{};
  r.audio->codec = "FLAC";
  r.audio->sample_rate = 96000;
  r.audio->channels = 2;
  r.audio->decoded_s = 2.25;
  r.audio->listened_s = 2.35;
  r.audio->rms_dbfs = rms;
  r.audio->peak_dbfs = peak;
  return r;
}

TEST(TextReport, StatusWordIsColouredOnlyWhenAsked) {
  struct Row {
    CheckStatus status;
    const char* plain;
    const char* coloured;
  } rows[] = {
      {CheckStatus::Up, "UP", "\x1b[1;32mUP\x1b[0m"},
      {CheckStatus::Degraded, "DEGRADED", "\x1b[1;33mDEGRADED\x1b[0m"},
      {CheckStatus::Down, "DOWN", "\x1b[1;31mDOWN\x1b[0m"},
      {static_cast<CheckStatus>(7), "DOWN", "\x1b[1;31mDOWN\x1b[0m"},
  };
  for (const auto& row : rows) {
    auto r = CheckReport::create("u", "t");
    r.status = row.status;
    // With no station, audio or error the detail is empty, but the colon and space remain.
    EXPECT_EQ(render_quiet_line(r, false), std::string(row.plain) + " u: \n");
    EXPECT_EQ(render_quiet_line(r, true), std::string(row.coloured) + " u: \n");
    EXPECT_EQ(render_text_report(r, true), std::string(row.coloured) + "  u\n");
  }
}

TEST(TextReport, LinesFollowWhatTheReportHolds) {
  // Resolve time only; level without peak; a title without artist.
  auto r = playing(-3.5, std::nullopt);
  r.metadata = MetadataReport{"Only Title", std::nullopt, "id3v2", 0};
  EXPECT_EQ(render_text_report(r, false),
            "UP  http://r.example/a\n"
            "  Stream   HTTP\n"
            "  Format   FLAC, 96 kHz stereo\n"
            "  Audio    2.2 s of audio in 2.4 s\n"
            "  Now      Only Title (id3v2)\n"
            "  Timing   stream found in 1.00 s\n");
  // The level is a tie too: -3.5 goes to the even -4, and -60.5 below to -60.
  EXPECT_EQ(render_quiet_line(r, false), "UP http://r.example/a: FLAC, 96 kHz stereo, -4 dBFS, \"Only Title\"\n");

  // An artist alone; neither time; a negative peak that shows as -0.
  r = playing(-60.5, -0.0);
  // Without this time the whole Timing line must vanish.
  r.timing_ms.resolve.reset();
  r.metadata = MetadataReport{std::nullopt, "Only Artist", "icy", 2};
  EXPECT_EQ(render_text_report(r, false),
            "UP  http://r.example/a\n"
            "  Stream   HTTP\n"
            "  Format   FLAC, 96 kHz stereo\n"
            "  Audio    2.2 s of audio in 2.4 s, level -60 dBFS (peak -0)\n"
            "  Now      Only Artist (icy)\n");

  // Metadata with neither field still gives its quoted detail.
  r.metadata = MetadataReport{std::nullopt, std::nullopt, "icy", 0};
  EXPECT_EQ(render_quiet_line(r, false), "UP http://r.example/a: FLAC, 96 kHz stereo, -60 dBFS, \"\"\n");
}

TEST(TextReport, AFailedStationShowsOnlyItsErrorInTheQuietLine) {
  auto r = playing(-20, -3);
  r.status = CheckStatus::Down;
  r.error = CheckError{ErrorCode::NoAudio, std::nullopt, "The stream opened but no audio came"};
  // Audio and a problem are both present, so the expected line proves that the error displaces
  // them.
  r.problems.push_back({ProblemCode::Slow, "never shown"});
  EXPECT_EQ(render_quiet_line(r, false), "DOWN http://r.example/a: The stream opened but no audio came\n");
}

TEST(TextReport, OutsideTextsCannotBreakTheLayout) {
  // Each control character becomes one space, even the two-byte C2 9B, and each invalid byte
  // becomes U+FFFD. That literal is split before "31m" because a hex escape would swallow the
  // digits after it.
  struct Row {
    std::string in;
    std::string out;
  } rows[] = {
      {"two\nlines\r", "two lines "},
      {"\x1b[2Jclear", " [2Jclear"},
      {"c1 \xC2\x9B" "31m", "c1  31m"},
      {"nbsp\xC2\xA0ok", "nbsp\xC2\xA0ok"},
      {"bad \xFF\xC3", "bad \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"tab\tdel\x7f", "tab del "},
      // Bidirectional controls: "Bidi \u202eNWOD\u202c Station" would read
      // "Bidi DOWN Station" on a terminal.
      {"Bidi \u202eNWOD\u202c Station", "Bidi  NWOD  Station"},
      {"\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069", "           "},
      // The Arabic letter mark, and the line and paragraph separators.
      {"Left\u061cRight\u2028Line\u2029Para", "Left Right Line Para"},
      // Their neighbours stay: U+061B, U+061D, U+200D, U+2027, U+202F, U+2065
      // and U+206A.
      {"\u061b\u061d\u200d\u2027\u202f\u2065\u206a", "\u061b\u061d\u200d\u2027\u202f\u2065\u206a"},
  };
  for (const auto& row : rows) EXPECT_EQ(display_text(row.in), row.out) << row.out;

  // No status is set, so this also pins that a new report reads DOWN. CR LF gives two spaces,
  // since runs are not collapsed.
  auto r = CheckReport::create("http://x\n/", "t");
  r.station = StationReport{"Name\nDOWN  injected", std::nullopt};
  r.error = CheckError{ErrorCode::StreamFailed, std::nullopt, "bad\r\nthing"};
  EXPECT_EQ(render_text_report(r, false),
            "DOWN  Name DOWN  injected\n"
            "  URL      http://x /\n"
            "  Error    bad  thing\n");
  EXPECT_EQ(render_quiet_line(r, false), "DOWN Name DOWN  injected: bad  thing\n");
}

}  // namespace
}  // namespace quillarden::checker
