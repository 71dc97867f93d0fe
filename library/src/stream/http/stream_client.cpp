#include "stream/http/stream_client.hpp"

#include <algorithm>
#include <chrono>

#include "quillarden/user_agent.hpp"

namespace quillarden::stream {

namespace {
constexpr std::chrono::milliseconds kTotalTimeout{30'000};
}  // namespace

std::expected<platform::http::HttpClient, HttpError> make_stream_client(Clock::duration connect_timeout) {
  // A zero limit would mean "none" further down: a deadline that is all but
  // spent still bounds the connection.
  const auto connect = std::max(std::chrono::ceil<std::chrono::milliseconds>(connect_timeout),
                                std::chrono::milliseconds(1));
  return platform::http::HttpClient::create({
      .user_agent = user_agent(),
      .connect_timeout = connect,
      .timeout = kTotalTimeout,
  });
}

}  // namespace quillarden::stream
