// The start of an ADTS stream joined inside a frame. FFmpeg's ADTS demuxer
// and parser take the first sync word for a header; when that header is
// false, the parser loses its place around its buffer refills and cuts
// good frames apart for as long as the stream runs. So the bytes before the
// first real header never reach FFmpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stream/byte_reader.hpp"

namespace quillarden::stream::decode {

// Drops what comes before the first of kAdtsChain headers in a row that
// agree on their configuration, each one where the previous one's length
// says. A stream that starts with such a header, or that shows none within
// kAdtsStartScan bytes, passes unchanged. Runs on the decoder's thread;
// owns `inner`.
class AdtsStartReader final : public ByteReader {
 public:
  static constexpr std::size_t kAdtsChain = 3;
  static constexpr std::size_t kAdtsStartScan = 16 * 1024;

  explicit AdtsStartReader(std::unique_ptr<ByteReader> inner);

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;

 private:
  // Reads until the start is known; fails with the inner reader's error,
  // the bytes kept for the next call.
  std::expected<void, IoError> find_start();

  std::unique_ptr<ByteReader> inner_;
  std::vector<std::uint8_t> head_;  // the first bytes, held until the start is known
  std::size_t served_ = 0;          // of head_: dropped or handed out
  bool decided_ = false;
};

}  // namespace quillarden::stream::decode
