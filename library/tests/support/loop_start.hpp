#pragma once
// The starting state of the HLS live loop for tests that run it directly, on
// a thread of their own: fresh counters and slots, no station address.
//
//   DownloaderStart start = loop_start(std::move(segments_tx), std::move(relay), media, media, token);
//   auto outcome = hls_live_loop(start);
//   auto left = start.error_slot->take();

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quillarden/url.hpp"
#include "stream/hls/downloader.hpp"

namespace quillarden::test {

inline stream::hls::DownloaderStart loop_start(Sender<stream::Chunk> segments, stream::NowPlayingRelay relay,
                                               const std::string& media, std::string hls_address,
                                               CancelHandle token,
                                               std::chrono::seconds stall_limit = stream::hls::kStallLimit) {
  return stream::hls::DownloaderStart{
      .segments = std::move(segments),
      .relay = std::move(relay),
      .media_url = *Url::parse(media),
      .hls_address = std::move(hls_address),
      .station_address = std::nullopt,
      .stall_limit = stall_limit,
      .token = std::move(token),
      .received_bytes = make_byte_counter(),
      .error_slot = std::make_shared<stream::MessageSlot>(),
      .end_status = stream::make_end_status(),
  };
}

}  // namespace quillarden::test
