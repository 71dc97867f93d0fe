/*
 * Turns the parsed arguments into a finished run: it builds the station list, shares it among
 * worker threads through one queue, and prints on the calling thread the reports they send back
 * over a channel. A report travels with its station's index, because workers may finish in any
 * order, and ReportPrinter uses that index to restore input order where the mode needs it. The
 * receive loop ends when the last sender is gone; finish() comes after it, and the worst status
 * taken becomes the exit status.
 */
#include "run.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "quillarden/thread.hpp"
#include "report_json.hpp"
#include "station_list.hpp"
#include "terminal.hpp"
#include "text.hpp"

namespace quillarden::checker {

namespace {

// Built on first use, which C++ makes thread-safe, so the lock does not depend on the order in
// which other statics are initialized.
std::mutex& stdout_mutex() {
  static std::mutex m;
  return m;
}

// The run loop's own messages go to standard error before any worker exists.
void print_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// A worker that cannot start breaks the run's promise of one report per
// station, so the process ends at once.
[[noreturn]] void spawn_failed(const std::string& reason) {
  print_error(fmt::format("failed to spawn thread: {}\n", reason));
  std::abort();
}

}  // namespace

OutputMode output_mode(const Args& args) {
  if (args.json) return OutputMode::Json;
  if (args.ndjson) return OutputMode::Ndjson;
  if (args.quiet) return OutputMode::Quiet;
  return OutputMode::Text;
}

void print_out(std::string_view text) {
  std::lock_guard lock(stdout_mutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // A reader that went away must not stop later reports from being tried.
  std::clearerr(stdout);
}

ReportPrinter::ReportPrinter(OutputMode mode, bool colour, std::size_t station_count, Output output)
    : mode_(mode), colour_(colour), station_count_(station_count), output_(std::move(output)) {}

void ReportPrinter::take(std::size_t index, CheckReport report) {
  // Relies on the numeric order of the statuses: reports with 0, 2 and 1 leave worst_ at 2.
  worst_ = std::max(worst_, static_cast<std::uint8_t>(report.status));
  switch (mode_) {
    case OutputMode::Ndjson:
      output_(to_json(report, false) + "\n");
      return;
    case OutputMode::Json:
      waiting_.emplace(index, std::move(report));
      return;
    case OutputMode::Text:
    case OutputMode::Quiet:
      waiting_.emplace(index, std::move(report));
      // Prints the unbroken stretch of reports that starts at next_to_print_. If 2 and 1 arrive
      // first, they wait; the arrival of 0 then prints 0, 1 and 2 in one call.
      for (auto next = waiting_.find(next_to_print_); next != waiting_.end(); next = waiting_.find(next_to_print_)) {
        if (mode_ == OutputMode::Quiet) {
          output_(render_quiet_line(next->second, colour_));
        } else {
          // The blank line goes before a block, not after it, so the output does not end with one.
          std::string block = next_to_print_ == 0 ? "" : "\n";
          block += render_text_report(next->second, colour_);
          output_(block);
        }
        waiting_.erase(next);
        ++next_to_print_;
      }
      return;
  }
}

void ReportPrinter::finish() {
  if (mode_ != OutputMode::Json) return;
  if (station_count_ == 1 && waiting_.size() == 1) {
    output_(to_json(waiting_.begin()->second, true) + "\n");
    return;
  }
  std::vector<CheckReport> in_order;
  in_order.reserve(waiting_.size());
  // The map iterates by ascending index, which is input order. The reports are moved out, so
  // waiting_ holds nothing printable afterwards.
  for (auto& [index, report] : waiting_) in_order.push_back(std::move(report));
  output_(to_json_array(in_order) + "\n");
}

int run(const Args& args) {
  auto list = build_station_list(args);
  if (!list) {
    print_error(list.error().message());
    return 3;
  }
  if (list->empty()) {
    print_error(fmt::format("{}: no station to check (give a URL or --input FILE; see --help)\n", kProgramName));
    return 3;
  }

  const OutputMode mode = output_mode(args);
  const bool colour = (mode == OutputMode::Text || mode == OutputMode::Quiet) && colour_wanted(STDOUT_FILENO);
  const CheckSettings settings{std::chrono::seconds(args.listen), std::chrono::seconds(args.timeout),
                               args.silence_db};
  auto queue = std::make_shared<WorkQueue>();
  queue->stations = std::move(*list);
  // Counted from the queue because the list has just been moved from, and before a worker exists
  // that could touch the queue.
  const std::size_t station_count = queue->stations.size();

  auto [results_tx, results_rx] = make_unbounded<IndexedReport>();
  // No more threads than stations: 8 jobs for 3 stations start 3 workers.
  const std::size_t workers = std::min<std::size_t>(args.jobs, station_count);
  for (std::size_t w = 0; w < workers; ++w) {
    auto started = spawn_thread("probe-worker", [queue, tx = results_tx, settings]() mutable {
      worker_loop(std::move(queue), std::move(tx), settings);
    });
    if (!started) spawn_failed(started.error());
  }
  // run() would otherwise wait forever on its own sender in the loop below.
  results_tx.reset();

  ReportPrinter printer(mode, colour, station_count);
  while (auto result = results_rx.recv()) printer.take(result->first, std::move(result->second));
  printer.finish();
  return printer.worst_status();
}

}  // namespace quillarden::checker
