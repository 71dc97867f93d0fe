/*
 * Walks the body as a three-state machine: audio, length byte, block, then audio again. The caller
 * asks for the next read size, reads, and calls `next` until it gives nothing. State survives
 * between calls, so a block may arrive over several reads.
 */
#include "stream/icy/icy_parser.hpp"

#include <algorithm>

namespace quillarden::stream {

void IcyDemuxer::reset(std::uint64_t metaint) {
  metaint_ = metaint;
  left_ = metaint;
  block_size_ = 0;
  state_ = State::Audio;
  block_.clear();
}

std::size_t IcyDemuxer::next_read_size(std::size_t cap) const {
  switch (state_) {
    case State::Audio:
      // `left_` is 0 when there are no blocks, so the min below would ask for nothing.
      if (metaint_ == 0) return cap;
      return static_cast<std::size_t>(std::min<std::uint64_t>(left_, cap));
    case State::Length:
      return std::min<std::size_t>(1, cap);
    case State::Block:
      return std::min(block_size_ - block_.size(), cap);
  }
  return cap;
}

std::optional<IcyPiece> IcyDemuxer::next(std::span<const std::uint8_t>& input) {
  while (!input.empty()) {
    switch (state_) {
      case State::Audio: {
        std::size_t n = input.size();
        if (metaint_ != 0) {
          n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n));
          left_ -= n;
          // Leaving at once means `left_` is never 0 in the Audio state while blocks are in use,
          // so no read of size 0 is asked for.
          if (left_ == 0) state_ = State::Length;
        }
        const auto audio = input.first(n);
        input = input.subspan(n);
        if (n != 0) return IcyPiece{IcyPiece::Kind::Audio, audio};
        break;
      }
      case State::Length: {
        // L = 3 gives 48 bytes; the largest block is 255 * 16 = 4080.
        block_size_ = std::size_t{input.front()} * 16;
        input = input.subspan(1);
        block_.clear();
        if (block_size_ == 0) {
          state_ = State::Audio;
          left_ = metaint_;
        } else {
          state_ = State::Block;
        }
        break;
      }
      case State::Block: {
        const std::size_t n = std::min(block_size_ - block_.size(), input.size());
        block_.insert(block_.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
        input = input.subspan(n);
        if (block_.size() == block_size_) {
          state_ = State::Audio;
          left_ = metaint_;
          // The span points into `block_`, which the next length byte clears.
          return IcyPiece{IcyPiece::Kind::Metadata, block_};
        }
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace quillarden::stream
