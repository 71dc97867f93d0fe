/*
 * Delays now-playing records until playback reaches them. A relay stamps each record with the time
 * and its stream position and sends it to metadata_forwarder, which queues it, releases it when
 * due, and passes it through de-duplication and the outbox to the checker. Playback progress
 * reaches the forwarder only through the shared byte counter. If its thread cannot start, the
 * relay de-duplicates and sends by itself under a mutex.
 */
#include "stream/metadata/metadata.hpp"

#include <thread>

#include "quillarden/thread.hpp"

namespace quillarden::stream {

void HeldNowPlaying::push(NowPlayingUpdate update) {
  if (queue_.size() < kNowPlayingBacklog) {
    queue_.push_back(std::move(update));
  } else {
    // With 256 held, a 257th update overwrites the 256th; the older 255 keep their places, so the
    // front stays the next one due.
    queue_.back() = std::move(update);
  }
}

std::optional<NowPlayingUpdate> HeldNowPlaying::take_due(std::uint64_t consumed, Clock::time_point now) {
  if (queue_.empty()) return std::nullopt;
  const NowPlayingUpdate& front = queue_.front();
  // A clock that reads earlier than the emission (a fake one) gives age 0.
  const bool old = now >= front.emitted_at && now - front.emitted_at >= kNowPlayingHoldLimit;
  // With position 5000, a consumed count of 4999 keeps the update and 5000 releases it.
  if (front.position > consumed && !old) return std::nullopt;
  // Moved out before pop_front, which destroys the element that `front` refers to.
  NowPlayingUpdate due = std::move(queue_.front());
  queue_.pop_front();
  return due;
}

bool NowPlayingOutbox::put(NowPlaying record) {
  // Overwrites an older record still waiting before the send is tried, so that one can never
  // follow this one.
  waiting_ = std::move(record);
  return flush();
}

bool NowPlayingOutbox::flush() {
  if (!waiting_) return true;
  switch (output_.try_send(*waiting_)) {
    case SendStatus::Sent:
      waiting_.reset();
      return true;
    // True means only that the checker is still there; the record stays in waiting_ for the next
    // flush.
    case SendStatus::Full:
      return true;
    case SendStatus::Disconnected:
      return false;
  }
  return false;
}

void metadata_forwarder(Receiver<NowPlayingUpdate> input, Sender<NowPlaying> output, ByteCounter consumed_bytes,
                        MonotonicClock clock) {
  HeldNowPlaying held;
  NowPlayingDedup dedup;
  NowPlayingOutbox outbox(std::move(output));
  bool connected = true;
  for (;;) {
    const bool waiting = !held.empty() || outbox.holds();
    if (connected) {
      // With nothing held or waiting there is no timed work, so the thread blocks until an update
      // comes; otherwise it wakes each cadence to look at the counter and the ages again.
      auto arrived = waiting ? input.recv_timeout(kNowPlayingCadence) : input.recv();
      if (arrived) {
        held.push(std::move(*arrived));
      } else if (arrived.error() == RecvError::Disconnected) {
        connected = false;
        input.reset();
      }
    } else {
      std::this_thread::sleep_for(kNowPlayingCadence);
    }
    if (!connected && held.empty() && !outbox.holds()) return;
    // Whatever is held could only be sent to nobody.
    if (outbox.checker_gone() || !outbox.flush()) return;
    // Read once, so the whole pass is judged by one count. Without a counter it is 0, and only
    // updates at position 0 or past the age limit are due.
    const std::uint64_t consumed = consumed_bytes ? consumed_bytes->load() : 0;
    while (auto due = held.take_due(consumed, clock())) {
      // The record that comes back need not be the one offered: a cleared record can bring out the
      // one that was pending.
      std::optional<NowPlaying> record = dedup.offer(std::move(due->record));
      if (record && !outbox.put(std::move(*record))) return;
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
  relay.slot_ = std::make_shared<SharedDedup>(std::move(now_playing));
  return relay;
}

void NowPlayingRelay::emit(NowPlaying record, std::uint64_t position) {
  if (updates_.valid()) {
    // The send fails only when the forwarder has ended: the update goes.
    updates_.send(NowPlayingUpdate{std::move(record), Clock::now(), position});
    return;
  }
  // Putting never blocks, so it may happen under the lock; a checker that
  // is gone changes nothing here.
  std::lock_guard lock(slot_->mutex);
  if (auto to_send = slot_->dedup.offer(std::move(record))) {
    slot_->outbox.put(std::move(*to_send));
  } else {
    // Even a record that is not sent gives a waiting one another try, as no thread does so in this
    // form.
    slot_->outbox.flush();
  }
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
    auto [records_tx, records_rx] = make_channel<NowPlaying>(kNowPlayingBacklog);
    auto started = start("stream-metadata", [input = std::move(updates_rx), output = std::move(records_tx),
                                             consumed = std::move(consumed_bytes), clock = std::move(clock)]() mutable {
      metadata_forwarder(std::move(input), std::move(output), std::move(consumed), std::move(clock));
    });
    if (started) return {NowPlayingRelay::forward(std::move(updates_tx)), std::move(records_rx)};
  }
  // No thread: both channels are gone with the scope above; records reach
  // the checker at once, without holding back.
  auto [records_tx, records_rx] = make_channel<NowPlaying>(kNowPlayingBacklog);
  return {NowPlayingRelay::direct(std::move(records_tx)), std::move(records_rx)};
}

}  // namespace quillarden::stream
