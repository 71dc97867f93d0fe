// The cancel token of one station check and the waits that watch it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "quillarden/channel.hpp"

namespace quillarden {

class CancelToken;
using CancelHandle = std::shared_ptr<CancelToken>;

// Shared by every thread of one station; any holder may cancel. Cancelling is
// one-way; a cancel disconnects the wake-up channel, which releases every
// present and future wait on it at once.
class CancelToken {
 public:
  // Always held through a shared handle.
  static CancelHandle create();

  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  bool is_cancelled() const { return cancelled_.load(); }

  // Only the first call does anything: it wakes all waiters and runs the hooks
  // in the order added, on the calling thread, with no lock held.
  void cancel();

  // A token cancelled whenever this one is (at once, if it already is).
  // Cancelling the child leaves the parent alone.
  CancelHandle child();

  // What cancellable waits select on; never carries a message.
  const Receiver<Unit>& wake() const { return wake_rx_; }

 private:
  friend class CancelWatch;
  CancelToken();
  Receiver<Unit> wake_rx_;
  std::mutex wake_mutex_;
  std::optional<Sender<Unit>> wake_tx_;  // under wake_mutex_
  std::mutex hooks_mutex_;
  std::vector<std::function<void()>> on_cancel_;  // under hooks_mutex_
  std::mutex watch_mutex_;  // held while the watches run
  std::vector<std::pair<std::uint64_t, std::function<void()>>> watches_;  // under watch_mutex_
  std::uint64_t next_watch_ = 0;                                          // under watch_mutex_
  std::atomic<bool> cancelled_{false};
};

// Wakes a wait that cannot select on the wake-up channel (a socket poll,
// libcurl's multi poll) when the token is cancelled: `wake` runs once, on the
// cancelling thread, or at once on this thread when the token already is
// cancelled. Dropping the watch unregisters `wake` and waits for a run in
// progress, so `wake` may use what the holder owns until then. `wake` runs
// under the token's watch lock: it may only wake the wait (never block, never
// cancel a token). A default watch watches nothing. Move-only.
class CancelWatch {
 public:
  CancelWatch() = default;
  // A null token watches nothing.
  CancelWatch(CancelHandle token, std::function<void()> wake);
  CancelWatch(CancelWatch&& other) noexcept;
  CancelWatch& operator=(CancelWatch&& other) noexcept;
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;
  ~CancelWatch();

  // True once the watched token is cancelled; false for a default watch.
  bool cancelled() const { return token_ && token_->is_cancelled(); }

 private:
  void reset();
  CancelHandle token_;
  std::uint64_t id_ = 0;  // 0: nothing registered
};

// True when the full time passed without a cancel.
bool sleep_or_cancel(const CancelToken& token, std::uint64_t secs);

enum class RecvOutcomeKind { Data, Disconnected, TimedOut, Cancelled };

template <class T>
struct RecvOutcome {
  RecvOutcomeKind kind;
  std::optional<T> value;  // set for Data
};

namespace detail {
// Deadline now + (secs, nanos); none when the sum overflows.
Deadline deadline_after(std::uint64_t secs, std::uint32_t nanos);
}  // namespace detail

// Waits for the first of: a value on rx (or rx disconnected), the cancel, the
// time-out. A cancelled token answers Cancelled without looking at rx.
template <class T>
RecvOutcome<T> recv_timeout_or_cancel(const CancelToken& token, Receiver<T>& rx, std::uint64_t secs,
                                      std::uint32_t nanos) {
  if (token.is_cancelled()) return {RecvOutcomeKind::Cancelled, std::nullopt};
  const Deadline deadline = detail::deadline_after(secs, nanos);
  Select select;
  const std::size_t data = select.recv(rx);
  select.recv(token.wake());
  for (;;) {
    const auto ready = select.wait(deadline);
    if (!ready) return {RecvOutcomeKind::TimedOut, std::nullopt};
    if (*ready == data) {
      auto got = rx.try_recv();
      if (got) return {RecvOutcomeKind::Data, std::move(*got)};
      if (got.error() == RecvError::Disconnected) return {RecvOutcomeKind::Disconnected, std::nullopt};
      continue;  // another receiver took it first
    }
    return {RecvOutcomeKind::Cancelled, std::nullopt};
  }
}

// Delivers the value unless the token is cancelled first or the receivers are
// gone; in those cases the value is dropped and false returned.
template <class T>
bool send_or_cancel(const CancelToken& token, Sender<T>& tx, T value) {
  if (token.is_cancelled()) return false;
  Select select;
  const std::size_t room = select.send(tx);
  select.recv(token.wake());
  for (;;) {
    const auto ready = select.wait(std::nullopt);
    if (*ready != room) return false;
    switch (tx.try_send(value)) {
      case SendStatus::Sent:
        return true;
      case SendStatus::Disconnected:
        return false;
      case SendStatus::Full:
        continue;
    }
  }
}

}  // namespace quillarden
