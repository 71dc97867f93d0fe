/*
 * Hands finished reports to ReportPrinter in a chosen order and checks what it writes and when.
 * take gets each report with its station's position in the input, and finish comes after the last
 * one. Text and quiet modes hold a report until all earlier stations are printed, NDJSON writes at
 * once and JSON waits for finish. The output function records every write as its own entry, so
 * timing and grouping can be checked as well as text.
 */
#include "run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillarden::checker;

namespace {

// Only a Down report gets an error and a summary; for the others both stay as create left them.
CheckReport report(const std::string& url, CheckStatus status) {
  CheckReport r = CheckReport::create(url, "2026-01-01T00:00:00Z");
  r.status = status;
  if (status == CheckStatus::Down) {
    r.error = CheckError{ErrorCode::StreamFailed, std::nullopt, "broken " + url};
    r.summary = r.error->message;
  }
  return r;
}

// Collects what the printer writes, one entry per write.
struct Written {
  std::vector<std::string> writes;
  // The returned function keeps a pointer to this object, so the object must outlive the printer
  // and stay where it is. The tests declare it first, so it is destroyed last.
  ReportPrinter::Output sink() {
    return [this](std::string_view text) { writes.emplace_back(text); };
  }
};

}  // namespace

// Flags are added and none is cleared, so each step shows the new flag winning over those already
// set.
TEST(OutputMode, TheFirstFlagSetDecides) {
  Args a;
  EXPECT_EQ(output_mode(a), OutputMode::Text);
  a.quiet = true;
  EXPECT_EQ(output_mode(a), OutputMode::Quiet);
  a.ndjson = true;
  EXPECT_EQ(output_mode(a), OutputMode::Ndjson);
  a.json = true;
  EXPECT_EQ(output_mode(a), OutputMode::Json);
}

TEST(ReportPrinter, TextWaitsForEarlierStationsAndSeparatesBlocks) {
  Written w;
  ReportPrinter p(OutputMode::Text, false, 3, w.sink());
  p.take(2, report("c", CheckStatus::Down));
  EXPECT_TRUE(w.writes.empty());
  p.take(0, report("a", CheckStatus::Down));
  ASSERT_EQ(w.writes.size(), 1u);
  EXPECT_EQ(w.writes[0], "DOWN  a\n  Error    broken a\n");
  // Station 1 fills the gap and releases station 2 as well, in two writes. The blank line opens
  // each block after the first, so none trails at the end.
  p.take(1, report("b", CheckStatus::Down));
  ASSERT_EQ(w.writes.size(), 3u);
  EXPECT_EQ(w.writes[1], "\nDOWN  b\n  Error    broken b\n");
  EXPECT_EQ(w.writes[2], "\nDOWN  c\n  Error    broken c\n");
  p.finish();
  EXPECT_EQ(w.writes.size(), 3u);
}

TEST(ReportPrinter, QuietIsInInputOrderWithoutSeparators) {
  Written w;
  ReportPrinter p(OutputMode::Quiet, true, 2, w.sink());
  p.take(1, report("b", CheckStatus::Down));
  p.take(0, report("a", CheckStatus::Down));
  EXPECT_EQ(w.writes, (std::vector<std::string>{"\x1b[1;31mDOWN\x1b[0m a: broken a\n",
                                                "\x1b[1;31mDOWN\x1b[0m b: broken b\n"}));
}

TEST(ReportPrinter, NdjsonPrintsInOrderOfCompletion) {
  Written w;
  ReportPrinter p(OutputMode::Ndjson, false, 2, w.sink());
  p.take(1, report("b", CheckStatus::Down));
  ASSERT_EQ(w.writes.size(), 1u);
  EXPECT_TRUE(w.writes[0].starts_with("{\"schema\":1,\"url\":\"b\","));
  EXPECT_TRUE(w.writes[0].ends_with("}\n"));
  // The first line feed is also the last character, so the report takes exactly one line.
  EXPECT_EQ(w.writes[0].find('\n'), w.writes[0].size() - 1);
  p.take(0, report("a", CheckStatus::Down));
  EXPECT_TRUE(w.writes[1].starts_with("{\"schema\":1,\"url\":\"a\","));
}

TEST(ReportPrinter, JsonIsOneObjectForOneStationAndAnOrderedArrayForMore) {
  {
    Written w;
    ReportPrinter p(OutputMode::Json, false, 1, w.sink());
    p.take(0, report("a", CheckStatus::Down));
    EXPECT_TRUE(w.writes.empty());
    p.finish();
    ASSERT_EQ(w.writes.size(), 1u);
    EXPECT_TRUE(w.writes[0].starts_with("{\n  \"schema\": 1,\n  \"url\": \"a\","));
    EXPECT_TRUE(w.writes[0].ends_with("\n}\n"));
  }
  {
    Written w;
    ReportPrinter p(OutputMode::Json, false, 2, w.sink());
    p.take(1, report("b", CheckStatus::Down));
    p.take(0, report("a", CheckStatus::Down));
    p.finish();
    ASSERT_EQ(w.writes.size(), 1u);
    const std::string& out = w.writes[0];
    EXPECT_TRUE(out.starts_with("[\n  {\n    \"schema\": 1,\n    \"url\": \"a\","));
    EXPECT_LT(out.find("\"url\": \"a\""), out.find("\"url\": \"b\""));
    EXPECT_TRUE(out.ends_with("\n  }\n]\n"));
  }
}

TEST(ReportPrinter, TheWorstStatusCountsWhateverTheOrder) {
  for (const auto mode : {OutputMode::Text, OutputMode::Json}) {
    Written w;
    ReportPrinter p(mode, false, 3, w.sink());
    EXPECT_EQ(p.worst_status(), 0);
    p.take(2, report("c", CheckStatus::Up));
    p.take(0, report("a", CheckStatus::Degraded));
    // In JSON mode nothing has been printed yet, so the status counts when a report is taken, not
    // when it is written. The later Up must not lower it.
    EXPECT_EQ(p.worst_status(), 1);
    p.take(1, report("b", CheckStatus::Up));
    EXPECT_EQ(p.worst_status(), 1);
  }
}
