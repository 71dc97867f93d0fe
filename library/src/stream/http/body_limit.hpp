// Reading a whole body with a size cap, a time budget and cancellation: every
// playlist and segment download of the library goes through it.
#pragma once

#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

#include "platform/http/client.hpp"
#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/error.hpp"

namespace quillarden::stream {

// The body is over the limit; the caller words the message.
struct BodyTooLarge {};

using BodyFailure = std::variant<BodyTooLarge, StreamError>;

// The body bytes of `response`. Fails with BodyTooLarge when the announced
// length or the bytes collected exceed `limit` (exactly `limit` is fine;
// nothing is read when the announced length is already too big); with
// Cancelled when `token` is cancelled; with Timeout "still downloading after
// {} s" once more than `budget` has passed; with Network carrying the
// client's error when a read fails. Checks the token and the budget at least
// every 250 ms. Blocks the caller.
std::expected<std::vector<std::uint8_t>, BodyFailure> read_body_limited(platform::http::Response& response,
                                                                        std::uint64_t limit,
                                                                        const CancelToken& token,
                                                                        Clock::duration budget);

}  // namespace quillarden::stream
