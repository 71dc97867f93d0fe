/*
 * Holds now-playing updates back until the listener's byte count reaches them, then passes on the
 * records that the dedup lets through. make_relay normally starts a thread running
 * metadata_forwarder, fed by NowPlayingRelay::emit through one channel and sending into a second,
 * whose receiver goes to the caller. If the thread cannot be started, the relay runs the dedup
 * itself and sends at once.
 */
#include "stream/metadata.hpp"

#include <thread>

#include "quillarden/thread.hpp"

namespace quillarden::stream {

std::optional<NowPlayingUpdate> HeldNowPlaying::take_due(std::uint64_t consumed, Clock::time_point now) {
  if (queue_.empty()) return std::nullopt;
  const NowPlayingUpdate& front = queue_.front();
  // A clock that reads earlier than the emission (a fake one) gives age 0.
  const bool old = now >= front.emitted_at && now - front.emitted_at >= kNowPlayingHoldLimit;
  // Only the front is examined, so order is kept: an update whose position has been reached still
  // waits behind an earlier one that is not due.
  if (front.position > consumed && !old) return std::nullopt;
  NowPlayingUpdate due = std::move(queue_.front());
  queue_.pop_front();
  return due;
}

void metadata_forwarder(Receiver<NowPlayingUpdate> input, Sender<NowPlaying> output, ByteCounter consumed_bytes,
                        MonotonicClock clock) {
  HeldNowPlaying held;
  NowPlayingDedup dedup;
  bool connected = true;
  for (;;) {
    if (connected) {
      // With nothing held it can block until an update arrives. Otherwise it wakes at the cadence,
      // because the byte count and the clock move on without any message.
      auto arrived = held.empty() ? input.recv() : input.recv_timeout(kNowPlayingCadence);
      if (arrived) {
        held.push(std::move(*arrived));
      } else if (arrived.error() == RecvError::Disconnected) {
        connected = false;
        input.reset();
      }
    } else {
      // After the disconnect nothing can be received, so this sleep paces the loop while the held
      // updates become due.
      std::this_thread::sleep_for(kNowPlayingCadence);
    }
    if (!connected && held.empty()) return;
    // Without a counter, updates at position 0 are due at once and others wait for the hold limit.
    const std::uint64_t consumed = consumed_bytes ? consumed_bytes->load() : 0;
    while (auto due = held.take_due(consumed, clock())) {
      std::optional<NowPlaying> record = dedup.offer(std::move(due->record));
      if (record && !output.send(std::move(*record))) return;
    }
  }
}

NowPlayingRelay NowPlayingRelay::forward(Sender<NowPlayingUpdate> updates) {
  NowPlayingRelay relay;
  relay.updates_ = std::move(updates);
  return relay;
}

NowPlayingRelay NowPlayingRelay::direct(Sender<NowPlaying> now_playing) {
  NowPlayingRelay relay;
  relay.output_ = std::move(now_playing);
  relay.slot_ = std::make_shared<SharedDedup>();
  return relay;
}

void NowPlayingRelay::emit(NowPlaying record, std::uint64_t position) {
  // A relay has either `updates_` or the pair `output_` and `slot_`, depending on which factory
  // made it. Without a forwarder the position goes unused.
  if (updates_.valid()) {
    // The send fails only when the forwarder has ended: the update goes.
    updates_.send(NowPlayingUpdate{std::move(record), Clock::now(), position});
    return;
  }
  std::optional<NowPlaying> to_send;
  {
    std::lock_guard lock(slot_->mutex);
    to_send = slot_->dedup.offer(std::move(record));
  }
  // Sent after the lock is released, so the mutex covers only the dedup decision.
  if (to_send) output_.send(std::move(*to_send));
}

NowPlayingRelayParts make_relay(ByteCounter consumed_bytes) {
  return make_relay(
      std::move(consumed_bytes),
      [](const std::string& name, std::function<void()> body) { return spawn_thread(name, std::move(body)); },
      [] { return Clock::now(); });
}

NowPlayingRelayParts make_relay(ByteCounter consumed_bytes, const ThreadStarter& start, MonotonicClock clock) {
  {
    auto [updates_tx, updates_rx] = make_unbounded<NowPlayingUpdate>();
    auto [records_tx, records_rx] = make_unbounded<NowPlaying>();
    // The lambda is mutable because it moves its captures on into the forwarder, so the body can
    // run only once.
    auto started = start("stream-metadata", [input = std::move(updates_rx), output = std::move(records_tx),
                                             consumed = std::move(consumed_bytes), clock = std::move(clock)]() mutable {
      metadata_forwarder(std::move(input), std::move(output), std::move(consumed), std::move(clock));
    });
    if (started) return {NowPlayingRelay::forward(std::move(updates_tx)), std::move(records_rx)};
  }
  // No thread: both channels are gone with the scope above; records reach
  // the checker at once, without holding back.
  auto [records_tx, records_rx] = make_unbounded<NowPlaying>();
  return {NowPlayingRelay::direct(std::move(records_tx)), std::move(records_rx)};
}

}  // namespace quillarden::stream
