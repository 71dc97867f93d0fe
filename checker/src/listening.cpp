/*
 * Turns the decoded-time counter into play and stall times by comparing, at each step, the audio
 * decoded with the audio already played, and passes queued now-playing records through take() so
 * that repeats leave the state alone.
 */
#include "listening.hpp"

#include <algorithm>

namespace quillarden::checker {

namespace {
// The player starts, and restarts after running dry, with this much buffered.
constexpr double kStartBufferS = 1.0;
}  // namespace

void PlayerSimulation::step(Clock::time_point now, std::uint64_t decoded_us) {
  const double dt = std::max(0.0, std::chrono::duration<double>(now - last_tick_).count());
  const double buffered = static_cast<double>(decoded_us) / 1'000'000.0 - played_s_;
  const bool was_playing = playing_;
  if (was_playing) {
    if (buffered <= 0) {
      playing_ = false;
      ++stalls_;
      stalled_s_ += dt;
    } else {
      const double used = std::min(dt, buffered);
      played_s_ += used;
      // The buffer ran out within the step: with dt 0.5 and 0.2 s buffered, 0.2 s counts as played
      // and 0.3 s as stalled, one stall in all.
      if (dt > used) {
        playing_ = false;
        ++stalls_;
        stalled_s_ += dt - used;
      }
    }
  } else if (buffered >= kStartBufferS) {
    playing_ = true;
    started_ = true;
  } else if (started_) {
    stalled_s_ += dt;
  }
  last_tick_ = now;
}

void NowPlayingTracker::take(const NowPlaying& record) {
  if (!record.title && !record.artist) return;
  if (!current_) {
    current_ = record;
    return;
  }
  if (record.title == current_->title && record.artist == current_->artist) return;
  current_ = record;
  ++changes_;
}

void NowPlayingTracker::drain(Receiver<NowPlaying>& updates) {
  while (auto record = updates.try_recv()) take(*record);
}

}  // namespace quillarden::checker
