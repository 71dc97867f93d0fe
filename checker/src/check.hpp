// The check of one station, from its address to its finished report, and the
// loop of a worker thread that checks stations until none is left.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/events.hpp"
#include "quillarden/level_meter.hpp"
#include "quillarden/station.hpp"
#include "report.hpp"

namespace quillarden::checker {

// The user agent every HTTP request of the run carries.
inline constexpr std::string_view kCheckerUserAgent = "QuillardenProbe/0.1.0-dev (+https://quillarden.example/)";

// What every check of a run is given.
struct CheckSettings {
  std::chrono::seconds listen{10};   // listening time once the audio starts
  std::chrono::seconds timeout{30};  // the whole check, start to finish
  double silence_db = -50;           // blocks below this level are silent
};

// A finished report with the index of its station in the list.
using IndexedReport = std::pair<std::size_t, CheckReport>;

// The shared state of a run's workers; the list is read-only once they start.
struct WorkQueue {
  std::vector<std::string> stations;
  std::atomic<std::size_t> next_index{0};
};

// "YYYY-MM-DDTHH:MM:SSZ" of whole seconds since the Unix epoch, in UTC on the
// proleptic Gregorian calendar. Pure.
std::string utc_timestamp(std::int64_t unix_seconds);

// What a check runs on its `probe-check` thread, with the contract of
// probe_station: Opened or Failed, then AudioStarted or Failed, then at most
// one Ended, the sender dropped at the end; the meter filled until its stop
// flag is set; every wait given up once the token is cancelled. The program
// runs the station pipeline; tests run scripted events.
using Pipeline = std::function<void(Sender<ProbeEvent>, std::string, CancelHandle, std::shared_ptr<LevelMeter>)>;

// Checks the station at `address` (exactly as listed) and returns its
// finished report. Never fails: every failure ends up in the report. Runs on
// the calling worker thread and starts one `probe-check` thread running
// `pipeline`, which it stops (meter stop flag, then cancel) and leaves to
// wind down on its own. Ends within `timeout` plus the time of its final steps.
CheckReport check_station(const std::string& address, const CheckSettings& settings,
                          const Pipeline& pipeline = probe_station);

// A worker thread's body: takes the next index until none is left, checks that
// station and sends (index, report) on `results`; stops early when the
// receiver is gone. Returning drops its sender.
void worker_loop(std::shared_ptr<WorkQueue> queue, Sender<IndexedReport> results, CheckSettings settings);

}  // namespace quillarden::checker
