// The stream library's entry point: one station address in, events out.
#pragma once

#include <memory>
#include <string>

#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/events.hpp"
#include "quillarden/level_meter.hpp"

namespace quillarden {

// Runs on the calling thread (the checker's `probe-check` thread) until the
// stream fails, ends, or the meter's stop flag is seen. Everything it reports
// goes through `events`, whose sender it drops when it returns.
void probe_station(Sender<ProbeEvent> events, std::string address, CancelHandle token,
                   std::shared_ptr<LevelMeter> meter);

}  // namespace quillarden
