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
    : segments_(std::move(segments)),
      buffer_(std::move(first_segment)),
      token_(std::move(token)),
      end_status_(std::move(end_status)) {}

HlsReader::~HlsReader() { token_->cancel(); }

std::size_t HlsReader::serve(std::span<std::uint8_t> buf) {
  const std::size_t n = std::min(buffer_.size() - position_, buf.size());
  if (n == 0) return 0;  // an empty buffer may have no storage at all
  std::memcpy(buf.data(), buffer_.data() + position_, n);
  position_ += n;
  if (position_ == buffer_.size()) {
    Chunk().swap(buffer_);  // a used segment is freed at once, not at the next read
    position_ = 0;
  }
  return n;
}

bool HlsReader::refill() {
  bool took = false;
  // No more than the queue holds: a download thread that keeps sending
  // cannot keep this loop, or the buffer, growing.
  for (std::size_t i = 0; i < kSegmentQueue; ++i) {
    auto got = segments_.try_recv();
    if (!got) break;
    took = true;
    // serve() frees a used-up buffer, so there are no read bytes to drop.
    if (buffer_.empty()) {
      buffer_ = std::move(*got);
    } else {
      buffer_.insert(buffer_.end(), got->begin(), got->end());
    }
  }
  return took;
}

std::expected<std::size_t, IoError> HlsReader::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  if (const std::size_t n = serve(buf); n > 0) return n;
  if (refill()) {
    if (const std::size_t n = serve(buf); n > 0) return n;
  }
  auto got = recv_timeout_or_cancel(*token_, segments_, 0, kWaitSliceNanos);
  switch (got.kind) {
    case RecvOutcomeKind::Data:
      buffer_ = std::move(*got.value);
      position_ = 0;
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
