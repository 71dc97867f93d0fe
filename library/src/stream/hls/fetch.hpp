// One download of the HLS live loop: a media playlist, an initialisation
// segment or a media segment, read whole under a size cap.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/client.hpp"
#include "quillarden/cancel.hpp"
#include "quillarden/url.hpp"

namespace quillarden::stream::hls {

// Size caps of the loop's downloads.
inline constexpr std::uint64_t kPlaylistCap = 4 * 1024 * 1024;
inline constexpr std::uint64_t kSegmentCap = 32 * 1024 * 1024;

struct FetchError {
  std::string message;     // worded for the user: "HTTP 404 Not Found", "larger than 32 MB", ...
  bool retryable = false;  // the failure may pass: network trouble, 408, 429, 5xx
};

struct Fetched {
  Url final_url;  // after the client's redirects: the base of relative URIs
  std::vector<std::uint8_t> body;
};

// A plain GET of `url` through `client` (no header of its own), its
// status judged before its size, its body read within 30 s and at most
// `limit` bytes (an announced length above it is refused unread). Only http
// and https are ever requested: the client refuses any other scheme. A
// cancel of `token` ends every wait of the request at once. Blocks the
// caller (hls-downloader).
std::expected<Fetched, FetchError> hls_fetch(const platform::http::HttpClient& client, const Url& url,
                                             std::uint64_t limit, const CancelHandle& token);

}  // namespace quillarden::stream::hls
