// What a check keeps track of while it listens: a simulated player that counts
// the times it would have run dry, and the now-playing record in force.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "quillarden/channel.hpp"
#include "quillarden/events.hpp"

namespace quillarden::checker {

// A player that starts once 1.0 s of audio is buffered, plays in real time and
// stops whenever its buffer runs dry. Fed the decoded-time counter at each
// wake-up of the check. Owned by the check's worker thread.
class PlayerSimulation {
 public:
  explicit PlayerSimulation(Clock::time_point start) : last_tick_(start) {}

  // One step at `now` with `decoded_us` microseconds of audio decoded so far.
  // A clock that went backwards counts as no time.
  void step(Clock::time_point now, std::uint64_t decoded_us);

  std::uint32_t stalls() const { return stalls_; }
  // Seconds waited after the first start, unrounded.
  double stalled_s() const { return stalled_s_; }

 private:
  Clock::time_point last_tick_;
  double played_s_ = 0;
  double stalled_s_ = 0;
  std::uint32_t stalls_ = 0;
  bool playing_ = false;
  bool started_ = false;
};

// The now-playing record in force and how often it changed. Owned by the
// check's worker thread.
class NowPlayingTracker {
 public:
  // A record without title and artist is dropped; one equal in title and
  // artist to the current record is dropped (the current source stays); any
  // other replaces it and, when there was one, counts as a change.
  void take(const NowPlaying& record);

  // Takes every record queued on `updates` without waiting.
  void drain(Receiver<NowPlaying>& updates);

  const std::optional<NowPlaying>& current() const { return current_; }
  std::uint32_t changes() const { return changes_; }

 private:
  std::optional<NowPlaying> current_;
  std::uint32_t changes_ = 0;
};

}  // namespace quillarden::checker
