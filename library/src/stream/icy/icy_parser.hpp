// Splits the body of an ICY stream into audio and metadata blocks. Pure: it
// sees only byte spans, so read boundaries can fall anywhere (and be fuzzed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillarden::stream {

// One piece of the body, in body order.
struct IcyPiece {
  enum class Kind { Audio, Metadata };
  Kind kind = Kind::Audio;
  // Audio: a sub-span of the input given to `next`. Metadata: the 16 x L block
  // bytes (NUL padding included), valid until the next call on the demuxer.
  std::span<const std::uint8_t> bytes;
};

// Framing of one connection: `metaint` audio bytes, a length byte L, 16 x L
// metadata bytes, repeated. With metaint 0 the body is audio only. Owned by
// the network thread; reset for each new connection.
class IcyDemuxer {
 public:
  explicit IcyDemuxer(std::uint64_t metaint = 0) { reset(metaint); }

  // A new connection: framing starts with `metaint` audio bytes.
  void reset(std::uint64_t metaint);

  // How many bytes the next read should ask for, at most `cap`: the audio left
  // before the next block, the length byte, or the rest of the block. Sizing
  // reads this way keeps each read inside one part of the framing.
  std::size_t next_read_size(std::size_t cap) const;

  // Consumes bytes from the front of `input` and returns the next complete
  // piece, or nullopt once `input` is used up without completing one (a block
  // split across reads is kept inside until its last byte comes). A length
  // byte of 0 yields nothing.
  std::optional<IcyPiece> next(std::span<const std::uint8_t>& input);

  // True between the end of an interval's audio and the end of its block:
  // the body ending here ends in the middle of a metadata block.
  bool inside_block() const { return state_ != State::Audio; }

 private:
  enum class State { Audio, Length, Block };
  std::uint64_t metaint_ = 0;
  std::uint64_t left_ = 0;     // audio bytes before the next length byte
  std::size_t block_size_ = 0;  // 16 x L of the block being read
  State state_ = State::Audio;
  std::vector<std::uint8_t> block_;
};

}  // namespace quillarden::stream
