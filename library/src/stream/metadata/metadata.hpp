// The now-playing relay: how a network thread's records reach the checker when
// the audio they belong to plays, not when their bytes arrive.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quillarden/channel.hpp"
#include "quillarden/events.hpp"
#include "stream/metadata/metadata_text.hpp"
#include "stream/metadata/now_playing_dedup.hpp"

namespace quillarden::stream {

// An update older than this is released even if the decoder never reaches it.
inline constexpr std::chrono::seconds kNowPlayingHoldLimit{60};
// How often the forwarder looks again while it holds updates.
inline constexpr std::chrono::milliseconds kNowPlayingCadence{100};
// The most updates held for the decoder, and the most records waiting for the
// checker. The checker takes records only once the audio has started, and a
// stream can make a record of every byte (`icy-metaint: 1`, titles that keep
// changing), also while no audio goes out at all; a normal station makes a
// handful in a whole check. Past the limit only the newest waits.
inline constexpr std::size_t kNowPlayingBacklog = 256;

// What travels from a network thread to the forwarder.
struct NowPlayingUpdate {
  NowPlaying record;
  Clock::time_point emitted_at;
  // Audio bytes of the station's stream before the point the record belongs
  // to, in the units of consumed_bytes.
  std::uint64_t position = 0;
};

// The monotonic clock the forwarder ages updates by; tests pass their own.
using MonotonicClock = std::function<Clock::time_point()>;

// The held updates of a forwarder, first in first out, and the release rule,
// free of threads and clocks. Owned by the forwarder thread.
class HeldNowPlaying {
 public:
  // Appends `update`; with kNowPlayingBacklog held it replaces the newest.
  void push(NowPlayingUpdate update);
  bool empty() const { return queue_.empty(); }

  // The front update when it is due: its position is at most `consumed`, or
  // it was emitted at least kNowPlayingHoldLimit before `now`. A later update
  // never overtakes an earlier one that is not due.
  std::optional<NowPlayingUpdate> take_due(std::uint64_t consumed, Clock::time_point now);

 private:
  std::deque<NowPlayingUpdate> queue_;
};

// The records on their way to the checker: a bounded channel, and when the
// checker lets it fill, one record waiting here, always the newest, so that
// what reaches the checker stays in emission order and ends with the latest
// record. Owned by the forwarder thread, or by the Direct relay under its
// mutex. Never blocks.
class NowPlayingOutbox {
 public:
  explicit NowPlayingOutbox(Sender<NowPlaying> output) : output_(std::move(output)) {}

  // Hands `record` on after everything put before it; a waiting record it
  // cannot overtake is replaced. False once the checker is gone.
  bool put(NowPlaying record);
  // Tries again to hand on the waiting record. False once the checker is gone.
  bool flush();
  bool holds() const { return waiting_.has_value(); }
  // True once the checker has dropped its receiver.
  bool checker_gone() const { return output_.is_disconnected(); }

 private:
  Sender<NowPlaying> output_;
  std::optional<NowPlaying> waiting_;
};

// The body of the `stream-metadata` thread: holds each update until
// `consumed_bytes` reaches its position or it is 60 s old, de-duplicates, and
// sends in emission order through a NowPlayingOutbox. Ends when its input has
// closed and nothing is held or waiting, or at the first pass after the
// checker dropped its receiver (within one cadence while it holds anything),
// so that updates a stopped decoder never reaches do not keep it for 60 s.
// Held updates outlive the input and are released by the same rule while the
// checker listens. Runs on its own thread.
void metadata_forwarder(Receiver<NowPlayingUpdate> input, Sender<NowPlaying> output, ByteCounter consumed_bytes,
                        MonotonicClock clock);

// The handle a network thread emits through: Forward (to the forwarder
// thread) or Direct (de-duplicated and sent at once, when that thread could
// not start). Owned by the network thread; dropping it closes the forwarder's
// input. Move-only.
class NowPlayingRelay {
 public:
  // The Forward form, over the forwarder thread's input.
  static NowPlayingRelay forward(Sender<NowPlayingUpdate> updates);
  // The Direct form, with a fresh de-duplication slot and outbox of its own.
  static NowPlayingRelay direct(Sender<NowPlaying> now_playing);

  NowPlayingRelay(NowPlayingRelay&&) noexcept = default;
  NowPlayingRelay& operator=(NowPlayingRelay&&) noexcept = default;
  NowPlayingRelay(const NowPlayingRelay&) = delete;
  NowPlayingRelay& operator=(const NowPlayingRelay&) = delete;

  bool is_forward() const { return updates_.valid(); }

  // See emit_now_playing.
  void emit(NowPlaying record, std::uint64_t position);

 private:
  struct SharedDedup {
    explicit SharedDedup(Sender<NowPlaying> output) : outbox(std::move(output)) {}
    std::mutex mutex;
    NowPlayingDedup dedup;    // under mutex
    NowPlayingOutbox outbox;  // under mutex
  };
  NowPlayingRelay() = default;

  Sender<NowPlayingUpdate> updates_;   // Forward form
  std::shared_ptr<SharedDedup> slot_;  // Direct form
};

struct NowPlayingRelayParts {
  NowPlayingRelay relay;
  Receiver<NowPlaying> now_playing;  // for StreamInfo; holds kNowPlayingBacklog records at most
};

// Starts the `stream-metadata` thread for one attempt to open a stream and
// returns the Forward relay with the receiving end of the records; when the
// thread cannot start, the Direct relay (nothing logged). `consumed_bytes` is
// that attempt's counter, read once per release pass. Never fails.
NowPlayingRelayParts make_relay(ByteCounter consumed_bytes);

// How make_relay starts its thread; tests pass one that fails.
using ThreadStarter = std::function<std::expected<void, std::string>(const std::string& name, std::function<void()>)>;

// make_relay with the thread starter and the forwarder's clock given.
NowPlayingRelayParts make_relay(ByteCounter consumed_bytes, const ThreadStarter& start, MonotonicClock clock);

// Hands a record on; never blocks. Forward: sent with the time now and
// `position`, dropped silently once the forwarder has ended. Direct:
// de-duplicated and put into the outbox under the slot's mutex (a record left
// waiting there is tried again at the next emit); the position is not used.
// Network thread.
inline void emit_now_playing(NowPlayingRelay& relay, NowPlaying record, std::uint64_t position) {
  relay.emit(std::move(record), position);
}

}  // namespace quillarden::stream
