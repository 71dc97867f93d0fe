/*
 * Checks the state of a new report and the conversion of durations to whole milliseconds.
 */
#include "report.hpp"

#include <gtest/gtest.h>

namespace quillarden::checker {
namespace {

using namespace std::chrono_literals;

TEST(CheckReport, NewReportIsDownWithNothingMeasured) {
  const auto report = CheckReport::create(" http://a.example/x ", "2026-12-31T09:48:10Z");
  EXPECT_EQ(report.schema, 1u);
  // The address is kept as given, with the spaces around it.
  EXPECT_EQ(report.url, " http://a.example/x ");
  EXPECT_EQ(report.checked_at, "2026-12-31T09:48:10Z");
  // Down is the starting value, so a report without a verdict can't pass for a working station.
  EXPECT_EQ(report.status, CheckStatus::Down);
  EXPECT_FALSE(report.live);
  EXPECT_TRUE(report.summary.empty());
  EXPECT_FALSE(report.timing_ms.resolve);
  EXPECT_FALSE(report.timing_ms.first_audio);
  EXPECT_EQ(report.timing_ms.total, 0u);
  EXPECT_FALSE(report.stream || report.station || report.audio || report.metadata || report.error);
  EXPECT_TRUE(report.problems.empty());
}

TEST(CheckReport, ElapsedTimeIsWholeMillisecondsWithTheFractionDropped) {
  EXPECT_EQ(whole_ms(1999us), 1u);
  EXPECT_EQ(whole_ms(999us), 0u);
  // Negative time gives 0; a bare cast to unsigned would wrap to a huge count.
  EXPECT_EQ(whole_ms(-5ms), 0u);
  EXPECT_EQ(whole_ms(3600s), 3'600'000u);
}

}  // namespace
}  // namespace quillarden::checker
