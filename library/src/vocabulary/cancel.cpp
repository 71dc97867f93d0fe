/*
 * Implements one-shot cancellation that reaches waiting threads through a flag, a channel whose
 * disconnect ends a wait, and stored callbacks. cancel() sets the flag before it touches the
 * others, so whatever it wakes already sees it. A cancel passes from a token to its children, not
 * back.
 */
#include "quillarden/cancel.hpp"

#include <utility>

namespace quillarden {

CancelToken::CancelToken() {
  auto [tx, rx] = make_channel<Unit>(0);
  wake_rx_ = std::move(rx);
  wake_tx_ = std::move(tx);
}

CancelHandle CancelToken::create() { return CancelHandle(new CancelToken()); }

void CancelToken::cancel() {
  if (cancelled_.exchange(true)) return;
  std::optional<Sender<Unit>> tx;
  {
    std::lock_guard lock(wake_mutex_);
    tx = std::exchange(wake_tx_, std::nullopt);
  }
  tx.reset();  // disconnects the wake-up channel
  {
    std::lock_guard lock(watch_mutex_);
    // Runs under the lock, so reset() of a stored watch cannot return while its wake is running. A
    // wake must therefore not create or drop a watch on this token.
    for (auto& [id, wake] : watches_) wake();
    watches_.clear();
  }
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(hooks_mutex_);
    hooks.swap(on_cancel_);
  }
  // Emptying each hook as it runs lets go of the child handle it holds.
  for (auto& hook : hooks) std::exchange(hook, nullptr)();
}

CancelHandle CancelToken::child() {
  CancelHandle kid = create();
  {
    std::lock_guard lock(hooks_mutex_);
    // Tested under the hooks lock: either cancel() still finds the new hook, or the child is
    // cancelled below.
    if (!cancelled_.load()) {
      on_cancel_.push_back([kid] { kid->cancel(); });
      return kid;
    }
  }
  kid->cancel();
  return kid;
}

CancelWatch::CancelWatch(CancelHandle token, std::function<void()> wake) : token_(std::move(token)) {
  if (!token_) return;
  std::lock_guard lock(token_->watch_mutex_);
  // The flag is set before cancel() takes this lock: read under it, either
  // cancel() runs the stored watch or the watch runs here, never neither.
  if (token_->is_cancelled()) {
    // id_ stays 0, so reset() has nothing to erase.
    wake();
    return;
  }
  id_ = ++token_->next_watch_;
  token_->watches_.emplace_back(id_, std::move(wake));
}

CancelWatch::CancelWatch(CancelWatch&& other) noexcept
    : token_(std::move(other.token_)), id_(std::exchange(other.id_, 0)) {}

CancelWatch& CancelWatch::operator=(CancelWatch&& other) noexcept {
  if (this != &other) {
    reset();
    token_ = std::move(other.token_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelWatch::~CancelWatch() { reset(); }

void CancelWatch::reset() {
  if (token_ && id_ != 0) {
    std::lock_guard lock(token_->watch_mutex_);
    std::erase_if(token_->watches_, [&](const auto& w) { return w.first == id_; });
  }
  token_.reset();
  id_ = 0;
}

bool sleep_or_cancel(const CancelToken& token, std::uint64_t secs) {
  Receiver<Unit> wake = token.wake();
  auto got = wake.recv_until(detail::deadline_after(secs, 0));
  // The flag is read again for a cancel that lands just as the time runs out.
  if (!got && got.error() == RecvError::TimedOut) return !token.is_cancelled();
  return false;
}

namespace detail {

Deadline deadline_after(std::uint64_t secs, std::uint32_t nanos) {
  secs += nanos / 1'000'000'000u;
  nanos %= 1'000'000'000u;
  const auto now = Clock::now();
  using Rep = Clock::duration::rep;
  // One second less than the clock can hold, leaving room for the nanoseconds added below; longer
  // waits get an empty deadline instead of overflowing.
  const Rep max_secs = (std::numeric_limits<Rep>::max() - now.time_since_epoch().count()) /
                           std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count() -
                       1;
  if (secs > static_cast<std::uint64_t>(max_secs)) return std::nullopt;
  return now + std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos);
}

}  // namespace detail
}  // namespace quillarden
