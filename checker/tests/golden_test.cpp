// The outputs of complete reports, byte for byte. Set QUILLARDEN_UPDATE_GOLDEN=1
// to rewrite the expected files after a deliberate change, then review the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "golden_reports.hpp"
#include "report_json.hpp"
#include "text.hpp"

namespace quillarden::checker {
namespace {

std::filesystem::path golden_dir() {
  return std::filesystem::path(std::getenv("QUILLARDEN_SOURCE")) / "checker" / "tests" / "golden";
}

void expect_golden(const std::string& file, const std::string& actual) {
  const auto path = golden_dir() / file;
  if (const char* update = std::getenv("QUILLARDEN_UPDATE_GOLDEN"); update && *update) {
    std::ofstream(path, std::ios::binary) << actual;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << file;
}

TEST(Golden, EachReportInEveryForm) {
  for (const auto& [name, report] : golden::all()) {
    expect_golden(name + ".pretty.json", to_json(report, true) + "\n");
    expect_golden(name + ".compact.json", to_json(report, false) + "\n");
    expect_golden(name + ".txt", render_text_report(report, false));
    expect_golden(name + ".quiet.txt", render_quiet_line(report, false));
  }
}

// As a run prints them: NDJSON lines, the --json array, and the text and
// quiet outputs with colour on.
TEST(Golden, AllReportsTogether) {
  std::vector<CheckReport> reports;
  std::string ndjson, text, quiet;
  for (const auto& [name, report] : golden::all()) {
    ndjson += to_json(report, false) + "\n";
    if (!reports.empty()) text += "\n";
    text += render_text_report(report, true);
    quiet += render_quiet_line(report, true);
    reports.push_back(report);
  }
  expect_golden("all.ndjson", ndjson);
  expect_golden("all.array.json", to_json_array(reports) + "\n");
  expect_golden("all.colour.txt", text);
  expect_golden("all.colour.quiet.txt", quiet);
}

// Every expected JSON file parses with a standard parser.
TEST(Golden, EveryJsonFileParsesWithPython) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(golden_dir())) {
    const auto ext = entry.path().extension();
    if (ext != ".json" && ext != ".ndjson") continue;
    ++files;
    const std::string command = "python3 -m json.tool " + std::string(ext == ".ndjson" ? "--json-lines " : "") +
                                "'" + entry.path().string() + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << entry.path();
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace quillarden::checker
