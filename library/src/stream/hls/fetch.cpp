/*
 * Makes one GET request and turns each kind of failure into a message and a flag saying whether
 * the failure may pass. Request, status and body are judged in that order, and the first failure
 * ends the call.
 */
#include "stream/hls/fetch.hpp"

#include <fmt/format.h>

#include <chrono>
#include <variant>

#include "platform/http/status.hpp"
#include "stream/http/body_limit.hpp"

namespace quillarden::stream::hls {

namespace {

constexpr auto kBodyBudget = std::chrono::seconds(30);

bool retryable_status(std::uint16_t status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

}  // namespace

std::expected<Fetched, FetchError> hls_fetch(const platform::http::HttpClient& client, const Url& url,
                                             std::uint64_t limit, const CancelHandle& token) {
  auto response = client.get(url, {.cancel = token});
  if (!response) return std::unexpected(FetchError{StreamError::network(std::move(response.error())).message(), true});
  const std::uint16_t status = response->status();
  // A 404 is final and a 503 is retryable; in both cases the body is left unread here.
  if (status < 200 || status > 299)
    return std::unexpected(FetchError{"HTTP " + platform::http::status_text(status), retryable_status(status)});

  Url final_url = response->url();
  auto body = read_body_limited(*response, limit, *token, kBodyBudget);
  if (!body) {
    // The division drops any remainder, so a cap of 33,554,432 bytes is reported as 32 MB.
    if (std::holds_alternative<BodyTooLarge>(body.error()))
      return std::unexpected(FetchError{fmt::format("larger than {} MB", limit / (1024 * 1024)), false});
    return std::unexpected(FetchError{std::get<StreamError>(body.error()).message(), true});
  }
  return Fetched{std::move(final_url), std::move(*body)};
}

}  // namespace quillarden::stream::hls
