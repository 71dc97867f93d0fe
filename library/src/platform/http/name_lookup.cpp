/*
 * Resolves a host name on a thread started for that one lookup and passes the answer back through
 * a one-message channel. A caller first receives a slot from a process-wide channel, then starts
 * the thread, then waits for the answer. Both waits use the same token and the same absolute
 * deadline, so time spent waiting for a slot is taken from the time left for the answer. Once
 * started, the thread returns the slot itself, so a caller that gives up leaves it taken until
 * getaddrinfo is back.
 */
#include "platform/http/name_lookup.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "quillarden/thread.hpp"

namespace quillarden::platform::http {

namespace {

using Lookup = std::expected<std::vector<SocketAddress>, LookupError>;

// One right to run a system lookup.
struct Slot {};

// The free slots, as messages in a channel: taking one is a receive that a
// deadline and a cancel can end, and a lookup thread gives its slot back
// when the system's call returns. Never destroyed: detached lookup threads
// may still hold a sender when the process ends.
struct Slots {
  Sender<Slot> give;
  Receiver<Slot> take;

  // Fills the channel to its capacity: free slots and slots in use add up to kMaxLookupsInFlight,
  // so a try_send that gives one back finds room.
  Slots() {
    auto [tx, rx] = make_channel<Slot>(kMaxLookupsInFlight);
    for (std::size_t i = 0; i < kMaxLookupsInFlight; ++i) {
      Slot slot;
      tx.try_send(slot);
    }
    give = std::move(tx);
    take = std::move(rx);
  }
};

Slots& slots() {
  static Slots* const all = new Slots();
  return *all;
}

// The blocking system lookup.
Lookup system_lookup(const std::string& name, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // The service is the port in decimal, so no service name has to be looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return std::unexpected(system_lookup_error(rc, errno));
  std::vector<SocketAddress> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    // A longer address would overrun the copy below. If skipping leaves none, the lookup counts as
    // NotFound.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(found);
  if (out.empty()) return std::unexpected(LookupError{LookupFailure::NotFound, "no address for the host"});
  return out;
}

// Waits on `rx` until `deadline` or the cancel of `token`.
template <class T>
RecvOutcome<T> receive_by(const CancelToken& token, Receiver<T>& rx, const Deadline& deadline) {
  if (!deadline) return recv_timeout_or_cancel(token, rx, UINT64_MAX, 0);
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
  // A deadline already past becomes a wait of zero; a negative count would turn huge in the
  // unsigned casts below.
  const auto wait = std::max(left, std::chrono::nanoseconds::zero());
  // Whole seconds and the rest: 1,500,000,000 ns gives 1 s and 500,000,000 ns, so the rest fits 32
  // bits.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait);
  return recv_timeout_or_cancel(token, rx, static_cast<std::uint64_t>(secs.count()),
                                static_cast<std::uint32_t>((wait - secs).count()));
}

LookupError timed_out(std::string_view what) {
  return {LookupFailure::TimedOut, fmt::format("the name lookup {} before the deadline", what)};
}

}  // namespace

LookupError system_lookup_error(int rc, int err) {
  if (rc == EAI_SYSTEM && (err == EMFILE || err == ENFILE))
    return {LookupFailure::OutOfDescriptors,
            fmt::format("could not open a socket: {} (out of file descriptors)", std::strerror(err))};
  if (rc == EAI_SYSTEM)
    return {LookupFailure::Failed, fmt::format("failed to lookup address information: {}", std::strerror(err))};
  // Lack of memory says nothing about the name, so it must not be reported as NotFound.
  if (rc == EAI_MEMORY) return {LookupFailure::Failed, fmt::format("name lookup: {}", ::gai_strerror(rc))};
  return {LookupFailure::NotFound, fmt::format("failed to lookup address information: {}", ::gai_strerror(rc))};
}

std::expected<std::vector<SocketAddress>, LookupError> lookup_host(std::string_view domain, std::uint16_t port,
                                                                   const CancelHandle& cancel,
                                                                   const Deadline& deadline) {
  // A null handle is replaced by a fresh token, so both waits can dereference it.
  const CancelHandle token = cancel ? cancel : CancelToken::create();
  Slots& all = slots();
  switch (receive_by(*token, all.take, deadline).kind) {
    case RecvOutcomeKind::Data:
      break;
    case RecvOutcomeKind::Cancelled:
      return std::unexpected(LookupError{LookupFailure::Cancelled, "name lookup: cancelled"});
    case RecvOutcomeKind::TimedOut:
    case RecvOutcomeKind::Disconnected:
      return std::unexpected(timed_out("could not start"));
  }

  // With room for one message, the thread can leave its answer without waiting for a reader.
  auto [tx, rx] = make_channel<Lookup>(1);
  // The name is copied because the caller, and the text behind domain, may be gone while the
  // thread still runs.
  auto started = spawn_thread("name-lookup", [tx, give = all.give, name = std::string(domain), port]() mutable {
    Lookup answer = system_lookup(name, port);
    Slot slot;
    give.try_send(slot);  // the slot is free before the answer is out
    tx.try_send(answer);  // nobody may be waiting any more
  });
  // With this sender dropped, a thread that ends without sending closes the channel, and the wait
  // below ends as Disconnected.
  tx.reset();
  // No thread will give the slot back, so it is done here; otherwise each failed start would lower
  // the limit by one for good.
  if (!started) {
    Slot slot;
    all.give.try_send(slot);
    return std::unexpected(LookupError{LookupFailure::Failed, "failed to start the name lookup: " + started.error()});
  }
  auto got = receive_by(*token, rx, deadline);
  switch (got.kind) {
    case RecvOutcomeKind::Data:
      return std::move(*got.value);
    case RecvOutcomeKind::Cancelled:
      return std::unexpected(LookupError{LookupFailure::Cancelled, "name lookup: cancelled"});
    case RecvOutcomeKind::TimedOut:
      return std::unexpected(timed_out("did not finish"));
    case RecvOutcomeKind::Disconnected:
      break;
  }
  return std::unexpected(LookupError{LookupFailure::Failed, "name lookup: ended without an answer"});
}

}  // namespace quillarden::platform::http
