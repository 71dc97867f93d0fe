// Prints how many check reports per second render as NDJSON lines (goal:
// above 500 000/s), over a mix of failed, up, degraded and HLS reports.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "../checker/tests/golden_reports.hpp"
#include "report_json.hpp"

int main() {
  using namespace std::chrono;
  using namespace quillarden::checker;
  constexpr std::size_t kReports = 100'000;
  constexpr int kRounds = 5;

  std::vector<CheckReport> kinds;
  for (auto& named : golden::all()) kinds.push_back(std::move(named.report));
  std::vector<CheckReport> reports;
  reports.reserve(kReports);
  for (std::size_t i = 0; i < kReports; ++i) reports.push_back(kinds[i % kinds.size()]);

  std::vector<double> rates;
  std::size_t bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    // As the run loop does: one line per report, handed on and released
    // (the printing itself is not measured).
    bytes = 0;
    const auto t0 = steady_clock::now();
    for (const auto& report : reports) {
      std::string line = to_json(report, false);
      line += '\n';
      bytes += line.size();
    }
    const double secs = duration<double>(steady_clock::now() - t0).count();
    rates.push_back(static_cast<double>(kReports) / secs);
  }
  std::sort(rates.begin(), rates.end());
  std::printf("report ndjson: %.0f reports/s (median of %d rounds of %zu; best %.0f; %.0f bytes per report)\n",
              rates[kRounds / 2], kRounds, kReports, rates.back(), static_cast<double>(bytes) / kReports);
}
