#include "stream/body_limit.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace quillarden::stream {

namespace {

// The budget in seconds as a 32-bit float in its shortest form, never with
// an exponent: 30, 11.25.
std::string budget_text(Clock::duration budget) {
  const auto secs = static_cast<float>(std::chrono::duration<double>(budget).count());
  std::string text = fmt::format("{}", secs);
  if (text.find('e') != std::string::npos) {
    text = fmt::format("{:.12f}", secs);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// GCC 12 with the sanitizers reports a false "maybe uninitialized" in the
// move of the cancelled error's empty payload; made out of line to keep that
// report in one place.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
[[gnu::noinline]] BodyFailure cancelled() { return StreamError::cancelled(); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

std::expected<std::vector<std::uint8_t>, BodyFailure> read_body_limited(platform::http::Response& response,
                                                                        std::uint64_t limit,
                                                                        const CancelToken& token,
                                                                        Clock::duration budget) {
  if (const auto announced = response.content_length(); announced && *announced > limit)
    return std::unexpected(BodyTooLarge{});
  constexpr std::size_t kPiece = 65536;
  constexpr auto kSlice = std::chrono::milliseconds(250);
  std::vector<std::uint8_t> body;
  std::vector<std::uint8_t> buf(kPiece);
  const auto start = Clock::now();
  for (;;) {
    if (token.is_cancelled()) return std::unexpected(cancelled());
    const auto elapsed = Clock::now() - start;
    if (elapsed > budget)
      return std::unexpected(StreamError::timeout(fmt::format("still downloading after {} s", budget_text(budget))));
    // Wait no longer than the budget (plus a hair, so that the next check sees
    // it exceeded) and no longer than a slice, to notice a cancel soon.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(budget - elapsed) + std::chrono::milliseconds(1);
    auto got = response.read_for(buf, std::min<std::chrono::milliseconds>(kSlice, left));
    if (!got) {
      if (token.is_cancelled()) return std::unexpected(cancelled());
      return std::unexpected(StreamError::network(std::move(got.error())));
    }
    if (!*got) continue;
    const std::size_t n = **got;
    if (n == 0) return body;
    if (body.size() + n > limit) return std::unexpected(BodyTooLarge{});
    body.insert(body.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

}  // namespace quillarden::stream
