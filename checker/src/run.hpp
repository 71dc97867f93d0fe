// The body of the program once the command line is read: the station list,
// the worker pool, the reports in the chosen output mode and the exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cli.hpp"
#include "report.hpp"

namespace quillarden::checker {

enum class OutputMode : std::uint8_t { Text = 0, Quiet = 1, Json = 2, Ndjson = 3 };

// The flags in the order json, ndjson, quiet; the first that is set decides.
OutputMode output_mode(const Args& args);

// Writes `text` to standard output under the process-wide output lock and
// flushes. Write errors are ignored: they change neither the run nor its exit
// status. Any thread.
void print_out(std::string_view text);

// Prints reports as they arrive, as early as the mode allows: NDJSON at once,
// text and quiet in input order, JSON all together at the end. Owned by the
// main thread.
class ReportPrinter {
 public:
  using Output = std::function<void(std::string_view)>;

  // `station_count` decides between one JSON object and an array.
  ReportPrinter(OutputMode mode, bool colour, std::size_t station_count, Output output = print_out);

  // Takes the report of the station at `index`; each index exactly once.
  void take(std::size_t index, CheckReport report);

  // Prints what waited for the end (JSON). Call once, after the last report.
  void finish();

  // The largest status of the reports taken so far, 0 for none.
  std::uint8_t worst_status() const { return worst_; }

 private:
  OutputMode mode_;
  bool colour_;
  std::size_t station_count_;
  Output output_;
  std::uint8_t worst_ = 0;
  std::size_t next_to_print_ = 0;
  std::map<std::size_t, CheckReport> waiting_;  // text and quiet: ahead of their turn; JSON: all
};

// Checks every station of the run and prints the reports. Returns the exit
// status: the worst station status (0 up, 1 degraded, 2 down), or 3 when the
// station list cannot be read or is empty. Main thread; blocks until every
// station has been checked and printed.
int run(const Args& args);

}  // namespace quillarden::checker
