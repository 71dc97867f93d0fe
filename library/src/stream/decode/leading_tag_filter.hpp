// The first bytes FFmpeg sees of a stream: FFmpeg skips the whole length an
// ID3v2 header at the very start claims before it probes, so a header that
// lies (256 MiB in front of a live MP3 stream) throws minutes of audio away.
// A tag longer than the in-band limit is not believed anywhere in the audio
// (stream/id3.hpp), so its header is taken out here before FFmpeg can believe
// it; the bytes after it are audio like any other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "stream/byte_reader.hpp"

namespace quillarden::stream::decode {

// True when the 10 bytes are a header FFmpeg takes for an ID3v2 tag ("ID3",
// version and revision not 0xFF, synchsafe size bytes: looser than our own
// reader, it takes any version) and the tag it states, with a footer when
// flag 0x10 is set, is longer than kInBandId3Limit. Pure.
bool claims_oversized_id3v2(std::span<const std::uint8_t, 10> header);

class LeadingTagFilter final : public ByteReader {
 public:
  explicit LeadingTagFilter(std::unique_ptr<ByteReader> inner) : inner_(std::move(inner)) {}

  // The inner reader's bytes without the headers at the start that claim an
  // oversized tag (one after the other, as long as they come). Until the
  // start is decided it waits for up to 10 bytes; the inner reader's
  // failures are returned unchanged. Thread: whichever thread decodes.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;

 private:
  std::unique_ptr<ByteReader> inner_;
  std::array<std::uint8_t, 10> head_{};  // the first bytes, while undecided
  std::size_t held_ = 0;                 // bytes in head_
  std::size_t served_ = 0;               // bytes of head_ handed out
  bool decided_ = false;                 // past the start: reads pass through
};

}  // namespace quillarden::stream::decode
