// Multi-producer, multi-consumer channels: bounded, unbounded and of zero
// capacity (rendezvous), with blocking, timed and non-blocking operations and a
// select over several of them. A channel disconnects for receivers when its
// last sender is dropped (queued values are still delivered first) and for
// senders when its last receiver is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quillarden {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// The value of a channel whose messages carry nothing.
struct Unit {};

enum class RecvError { Empty, TimedOut, Disconnected };
enum class SendStatus { Sent, Full, Disconnected };

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

namespace detail {

// One thread waiting in a select; channels poke it when their state changes.
struct SelectWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;

  void notify() {
    {
      std::lock_guard lock(mutex);
      signalled = true;
    }
    cv.notify_one();
  }
};

struct ChannelCore {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<SelectWaiter>> waiters;  // under mutex
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::size_t receivers_waiting = 0;  // blocked in recv: lets rendezvous sends go
  std::uint64_t taken = 0;            // values taken so far, for rendezvous sends

  // Caller holds `mutex`.
  void notify_locked() {
    changed.notify_all();
    for (auto& w : waiters) w->notify();
  }
  void add_waiter(const std::shared_ptr<SelectWaiter>& w) {
    std::lock_guard lock(mutex);
    waiters.push_back(w);
  }
  void remove_waiter(const std::shared_ptr<SelectWaiter>& w) {
    std::lock_guard lock(mutex);
    std::erase(waiters, w);
  }
};

template <class T>
struct ChannelState : ChannelCore {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  const std::size_t capacity;  // 0 = rendezvous
  std::deque<T> queue;         // under mutex

  // Caller holds `mutex`.
  bool has_room_locked() const {
    if (capacity == 0) return queue.empty() && receivers_waiting > 0;
    return queue.size() < capacity;
  }
};

template <class T>
bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
  if (!deadline) {
    cv.wait(lock);
    return true;
  }
  return cv.wait_until(lock, *deadline) == std::cv_status::no_timeout;
}

}  // namespace detail

template <class T>
class Receiver;

// Sending end; copies share the channel and count as separate senders.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : state_(o.state_) { attach(); }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this sender now; the channel disconnects when it was the last one.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->notify_locked();
    }
    state_.reset();
  }

  bool valid() const { return state_ != nullptr; }

  // Blocks until the value is delivered (for rendezvous: taken by a receiver).
  // Returns false, dropping the value, when every receiver is gone.
  bool send(T value) {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.capacity == 0) {
      while (s.receivers > 0 && !s.queue.empty()) s.changed.wait(lock);
      if (s.receivers == 0) return false;
      s.queue.push_back(std::move(value));
      const std::uint64_t ticket = s.taken + 1;
      s.notify_locked();
      while (s.taken < ticket && s.receivers > 0) s.changed.wait(lock);
      return s.taken >= ticket;
    }
    while (s.receivers > 0 && s.queue.size() >= s.capacity) s.changed.wait(lock);
    if (s.receivers == 0) return false;
    s.queue.push_back(std::move(value));
    s.notify_locked();
    return true;
  }

  // Never blocks. On Full or Disconnected the value stays with the caller.
  SendStatus try_send(T& value) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.receivers == 0) return SendStatus::Disconnected;
    if (!s.has_room_locked()) return SendStatus::Full;
    s.queue.push_back(std::move(value));
    s.notify_locked();
    return SendStatus::Sent;
  }

  // Ready for a select: there is room, or every receiver is gone.
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers == 0 || state_->has_room_locked();
  }

  // True once every receiver is gone: nothing sent can reach anyone.
  bool is_disconnected() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers == 0;
  }

  detail::ChannelCore* core() const { return state_.get(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Receiving end; copies share the queue (each value goes to one receiver).
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver& o) : state_(o.state_) { attach(); }
  Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
  Receiver& operator=(Receiver o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Receiver() { reset(); }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->receivers == 0) state_->notify_locked();
    }
    state_.reset();
  }

  bool valid() const { return state_ != nullptr; }

  // Blocks until a value arrives or the channel disconnects.
  std::expected<T, RecvError> recv() { return recv_until(std::nullopt); }

  // Fails with TimedOut when the deadline passes first.
  std::expected<T, RecvError> recv_until(const Deadline& deadline) {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    ++s.receivers_waiting;
    if (s.capacity == 0) s.notify_locked();  // a rendezvous sender may go now
    std::expected<T, RecvError> out = std::unexpected(RecvError::TimedOut);
    for (;;) {
      if (!s.queue.empty()) {
        out = take_locked();
        break;
      }
      if (s.senders == 0) {
        out = std::unexpected(RecvError::Disconnected);
        break;
      }
      if (!detail::wait_until<T>(s.changed, lock, deadline) && s.queue.empty()) {
        out = std::unexpected(s.senders == 0 ? RecvError::Disconnected : RecvError::TimedOut);
        break;
      }
    }
    --s.receivers_waiting;
    return out;
  }

  std::expected<T, RecvError> recv_timeout(Clock::duration timeout) { return recv_until(Clock::now() + timeout); }

  // Never blocks: Empty when nothing is queued and senders remain.
  std::expected<T, RecvError> try_recv() {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.queue.empty()) return take_locked();
    return std::unexpected(s.senders == 0 ? RecvError::Disconnected : RecvError::Empty);
  }

  // Ready for a select: a value is queued, or every sender is gone.
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return !state_->queue.empty() || state_->senders == 0;
  }

  bool is_disconnected() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.empty() && state_->senders == 0;
  }

  detail::ChannelCore* core() const { return state_.get(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  T take_locked() {
    auto& s = *state_;
    T v = std::move(s.queue.front());
    s.queue.pop_front();
    ++s.taken;
    s.notify_locked();
    return v;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// capacity: 0 for a rendezvous channel, kUnbounded for an unbounded one.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded() {
  return make_channel<T>(kUnbounded);
}

// Waits for the first of several channel operations to become ready. Readiness
// is only a hint under concurrency: after `wait` the caller performs the
// operation with try_recv/try_send and selects again if it came back empty.
class Select {
 public:
  Select() : waiter_(std::make_shared<detail::SelectWaiter>()) {}
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;
  ~Select() {
    for (auto& c : cases_) c.core->remove_waiter(waiter_);
  }

  // Each returns the index of the case, in the order added.
  template <class T>
  std::size_t recv(const Receiver<T>& r) {
    return add(r.core(), [&r] { return r.ready(); });
  }
  template <class T>
  std::size_t send(const Sender<T>& s) {
    return add(s.core(), [&s] { return s.ready(); });
  }

  // The index of a ready case, or nullopt when the deadline passed first.
  // Cases are scanned from a rotating start so no channel has priority.
  std::optional<std::size_t> wait(const Deadline& deadline) {
    for (;;) {
      {
        std::lock_guard lock(waiter_->mutex);
        waiter_->signalled = false;
      }
      const std::size_t n = cases_.size();
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = (start_ + i) % n;
        if (cases_[k].ready()) {
          start_ = k + 1;
          return k;
        }
      }
      std::unique_lock lock(waiter_->mutex);
      if (waiter_->signalled) continue;
      if (!deadline) {
        waiter_->cv.wait(lock, [&] { return waiter_->signalled; });
      } else if (!waiter_->cv.wait_until(lock, *deadline, [&] { return waiter_->signalled; })) {
        lock.unlock();
        for (std::size_t k = 0; k < n; ++k)
          if (cases_[k].ready()) return k;
        return std::nullopt;
      }
    }
  }

 private:
  struct Case {
    detail::ChannelCore* core;
    std::function<bool()> ready;
  };
  std::size_t add(detail::ChannelCore* core, std::function<bool()> ready) {
    core->add_waiter(waiter_);
    cases_.push_back({core, std::move(ready)});
    return cases_.size() - 1;
  }
  std::shared_ptr<detail::SelectWaiter> waiter_;
  std::vector<Case> cases_;
  std::size_t start_ = 0;
};

}  // namespace quillarden
