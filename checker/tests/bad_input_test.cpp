// Texts in a report come from servers and station lists: any bytes, any
// length. Every output must stay well-formed whatever they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

#include "golden_reports.hpp"
#include "report_json.hpp"
#include "text.hpp"
#include "quillarden/utf8.hpp"

namespace quillarden::checker {
namespace {

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every run and a
// failure can be repeated. The result is size + 256 bytes long. In the ascending tail no lead byte
// is followed by a continuation byte, so the bytes from 0x80 up are ill-formed there.
std::string junk(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(random() & 0xFF);
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);  // every byte at least once
  return s;
}

// A degraded report with junk in every text a server or a list can fill.
CheckReport junk_report(std::size_t size, unsigned seed) {
  auto r = golden::up_with_metadata();
  // The fields use seed to seed + 6. The JSON test passes 10, 20 and 30, so no two of its texts
  // share a seed.
  r.url = junk(size, seed);
  r.stream->resolved_url = junk(size, seed + 1);
  r.stream->content_type = junk(size, seed + 2);
  r.station->name = junk(size, seed + 3);
  r.metadata->title = junk(size, seed + 4);
  r.metadata->artist = junk(size, seed + 5);
  r.problems.push_back({ProblemCode::Ended, "The stream stopped after 1.0 s: " + junk(size, seed + 6)});
  r.status = CheckStatus::Degraded;
  return r;
}

TEST(BadInput, JsonStaysValidAndNdjsonStaysOneLine) {
  // The process id keeps test runs that overlap from sharing a directory.
  const auto dir = std::filesystem::temp_directory_path() / ("quillarden-bad-input-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string ndjson;
  std::vector<CheckReport> reports;
  for (unsigned seed : {1u, 2u, 3u}) {
    // Seed 3 puts over 1 MiB into each field, the other two 556 bytes.
    reports.push_back(junk_report(seed == 3 ? 1 << 20 : 300, seed * 10));
    const std::string line = to_json(reports.back(), false);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 0);
    EXPECT_TRUE(is_valid_utf8(line));
    ndjson += line + "\n";
  }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command reads it.
  std::ofstream(dir / "junk.ndjson", std::ios::binary) << ndjson;
  std::ofstream(dir / "junk.json", std::ios::binary) << to_json_array(reports);
  const std::string command = "python3 -m json.tool --json-lines '" + (dir / "junk.ndjson").string() +
                              "' > /dev/null && python3 -m json.tool '" + (dir / "junk.json").string() +
                              "' > /dev/null";
  // A second, independent parser judges both files; "&&" lets a failure on either one show in the
  // status. Needs python3 on the path.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::filesystem::remove_all(dir);
}

TEST(BadInput, TextKeepsItsLinesAndSendsNoControlCharacters) {
  const auto r = junk_report(4096, 99);
  for (bool quiet : {false, true}) {
    // Colour is off because its escape byte would fail the check for control characters.
    const std::string out = quiet ? render_quiet_line(r, false) : render_text_report(r, false);
    // Header, URL, Stream, Format, Audio, Now, Problem, Timing.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), quiet ? 1 : 8);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_TRUE(std::none_of(out.begin(), out.end(), [](char c) {
      // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20
      // without this cast.
      const auto b = static_cast<unsigned char>(c);
      return (b < 0x20 && b != '\n') || b == 0x7F;
    }));
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

}  // namespace
}  // namespace quillarden::checker
