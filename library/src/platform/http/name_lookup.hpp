// Host name lookups through the system resolver, bounded for the whole
// process. getaddrinfo cannot be interrupted, so each lookup runs on a
// detached thread of its own, whose answer is dropped when its caller stops
// waiting; but at most kMaxLookupsInFlight such threads exist at once, busy
// or hanging. A lookup beyond that waits for one of them to return, within
// its caller's deadline, instead of starting another: threads (and the
// sockets a hanging lookup holds) stay bounded whatever the resolver does.
// Both the HTTP client (which hands libcurl the addresses) and the raw ICY
// fallback look names up here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/tcp_connection.hpp"
#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"

namespace quillarden::platform::http {

// System lookups running at once in the process. A lookup takes milliseconds
// when the resolver works, so this serves many workers; when that many hang,
// later lookups fail at their deadline rather than pile up threads.
inline constexpr std::size_t kMaxLookupsInFlight = 64;

enum class LookupFailure {
  NotFound,          // the resolver has no address for the name
  TimedOut,          // no lookup could start, or none answered, by the deadline
  Cancelled,         // the caller's token was cancelled first
  OutOfDescriptors,  // the process has no file descriptor left for the resolver
  Failed,            // any other failure of the resolver, or no thread for it
};

struct LookupError {
  LookupFailure failure;
  std::string text;  // lower-case style, for the error's cause
};

// The addresses of (domain, port), in the resolver's order. Waits until
// `deadline` (none: no limit) or the cancel of `cancel` (may be null) for a
// free lookup and for its answer. Fails with a LookupError. Any thread;
// blocks.
std::expected<std::vector<SocketAddress>, LookupError> lookup_host(std::string_view domain, std::uint16_t port,
                                                                   const CancelHandle& cancel, const Deadline& deadline);

// The failure that getaddrinfo's result `rc` (not 0) and, for EAI_SYSTEM,
// `err` (errno) mean. Pure.
LookupError system_lookup_error(int rc, int err);

}  // namespace quillarden::platform::http
