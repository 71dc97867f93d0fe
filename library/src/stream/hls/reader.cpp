#include "stream/hls/reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillarden::stream::hls {

namespace {
constexpr std::string_view kEndText = "HLS stream ended";
constexpr std::uint32_t kWaitSliceNanos = 250'000'000;
}  // namespace

HlsReader::HlsReader(Receiver<Chunk> segments, Chunk first_segment, CancelHandle token, SharedEndStatus end_status)
    : segments_(std::move(segments)), token_(std::move(token)), end_status_(std::move(end_status)) {
  segments_held_.push_back(std::move(first_segment));
}

HlsReader::~HlsReader() { token_->cancel(); }

std::size_t HlsReader::serve(std::span<std::uint8_t> buf) {
  std::size_t n = 0;
  while (n < buf.size() && !segments_held_.empty()) {
    const Chunk& front = segments_held_.front();
    const std::size_t take = std::min(front.size() - position_, buf.size() - n);
    if (take > 0) std::memcpy(buf.data() + n, front.data() + position_, take);  // an empty chunk may have no storage
    n += take;
    position_ += take;
    if (position_ == front.size()) {
      segments_held_.pop_front();  // a used segment is freed at once, not at the next read
      position_ = 0;
    }
  }
  return n;
}

bool HlsReader::refill() {
  bool took = false;
  // No more than the queue holds: a download thread that keeps sending
  // cannot keep this loop, or the reader, growing.
  for (std::size_t i = 0; i < kSegmentQueue; ++i) {
    auto got = segments_.try_recv();
    if (!got) break;
    segments_held_.push_back(std::move(*got));
    took = true;
  }
  return took;
}

std::expected<std::size_t, IoError> HlsReader::read(std::span<std::uint8_t> buf) {
  // 0 would read as the end of the stream.
  if (buf.empty()) return std::unexpected(IoError::invalid_input("read into an empty buffer"));
  if (const std::size_t n = serve(buf); n > 0) return n;
  if (refill()) {
    if (const std::size_t n = serve(buf); n > 0) return n;
  }
  auto got = recv_timeout_or_cancel(*token_, segments_, 0, kWaitSliceNanos);
  switch (got.kind) {
    case RecvOutcomeKind::Data:
      segments_held_.push_back(std::move(*got.value));
      return serve(buf);
    case RecvOutcomeKind::Disconnected:
      return read_end_status(*end_status_, kEndText);
    case RecvOutcomeKind::TimedOut:
      return std::unexpected(IoError::interrupted("waiting for the next HLS segment"));
    case RecvOutcomeKind::Cancelled:
      break;
  }
  return std::unexpected(IoError::unexpected_eof("HLS stream stopped"));
}

}  // namespace quillarden::stream::hls
