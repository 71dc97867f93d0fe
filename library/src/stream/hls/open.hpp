// The start of an HLS station: the download thread is started and the
// station counts as opened only once its first segment has arrived.
#pragma once

#include <expected>
#include <string>

#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/error.hpp"
#include "stream/station_stream.hpp"

namespace quillarden::stream::hls {

// Starts hls-downloader on `media_address` (what resolve_hls returned for
// `hls_address`, reached from `station_address`) under a child of `token`,
// and waits for the first segment: at most 12 s and never past `deadline`.
// The reader of the stream it returns serves the segments as one byte
// stream; its format hint is "mp4" for fragmented MP4, "aac" otherwise.
// A start that fails cancels only the child token, so an enclosing playlist
// goes on with its next entry. Fails, in this order, with Cancelled, Stream
// carrying the download thread's error text, Timeout "Timeout waiting for
// first HLS segment", Stream "HLS stream ended before any audio"; before
// that with Stream "Invalid HLS URL {}: {}" or Io when the thread cannot
// start. Blocks the caller (probe-check).
std::expected<StationStream, StreamError> open_hls(const std::string& station_address, const std::string& hls_address,
                                                   const std::string& media_address, const CancelHandle& token,
                                                   Deadline deadline);

}  // namespace quillarden::stream::hls
