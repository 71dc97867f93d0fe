/*
 * Serves bytes from the current chunk and goes to the channel only when that is used up. Queued
 * chunks come first, a closed channel leads to the end status, and only an empty but open channel
 * is waited on. Dropping the reader cancels its token.
 */
#include "stream/icy/icy_reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillarden::stream {

namespace {
constexpr std::string_view kEndText = "ICY stream ended";
constexpr std::uint32_t kWaitSliceNanos = 250'000'000;
}  // namespace

IcyReader::IcyReader(Receiver<Chunk> chunks, Chunk first_chunk, CancelHandle token, SharedEndStatus end_status)
    : chunks_(std::move(chunks)),
      current_(std::move(first_chunk)),
      token_(std::move(token)),
      end_status_(std::move(end_status)) {}

IcyReader::~IcyReader() { token_->cancel(); }

std::expected<std::size_t, IoError> IcyReader::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  // Loops so that an empty chunk is passed over instead of giving 0, which would read as the end.
  while (position_ >= current_.size()) {
    // Taken without looking at the token, so audio already queued is still served after a cancel.
    auto queued = chunks_.try_recv();
    if (queued) {
      current_ = std::move(*queued);
      position_ = 0;
      continue;
    }
    if (queued.error() == RecvError::Disconnected) return read_end_status(*end_status_, kEndText);
    auto got = recv_timeout_or_cancel(*token_, chunks_, 0, kWaitSliceNanos);
    switch (got.kind) {
      case RecvOutcomeKind::Data:
        current_ = std::move(*got.value);
        position_ = 0;
        break;
      case RecvOutcomeKind::Disconnected:
        return read_end_status(*end_status_, kEndText);
      case RecvOutcomeKind::TimedOut:
        return std::unexpected(IoError::interrupted("waiting for ICY stream data"));
      case RecvOutcomeKind::Cancelled:
        return std::unexpected(IoError::unexpected_eof("ICY stream stopped"));
    }
  }
  // At least 1 here, as the loop ended with bytes left and `buf` is not empty.
  const std::size_t n = std::min(current_.size() - position_, buf.size());
  std::memcpy(buf.data(), current_.data() + position_, n);
  position_ += n;
  if (position_ == current_.size()) {
    Chunk().swap(current_);  // a used chunk is freed at once, not at the next read
    position_ = 0;
  }
  return n;
}

}  // namespace quillarden::stream
