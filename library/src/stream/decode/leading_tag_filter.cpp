/*
 * Holds back up to ten bytes at the start of a stream until they either cannot be an ID3v2 header
 * or form a complete one. A header with an oversized claim is dropped and the check starts again
 * on the bytes behind it. Otherwise the held bytes go out first, and later reads pass to the inner
 * reader.
 */
#include "stream/decode/leading_tag_filter.hpp"

#include <algorithm>
#include <cstring>

#include "stream/id3.hpp"

namespace quillarden::stream::decode {

namespace {

constexpr std::size_t kHeaderSize = 10;

// Whether the first `bytes` can still begin a header FFmpeg believes.
bool may_begin_id3v2(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kMagic[] = {'I', 'D', '3'};
  // A short prefix passes until some byte rules a header out, so read() can decide at the first
  // wrong byte instead of waiting for ten.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (i < 3 && b != kMagic[i]) return false;
    if ((i == 3 || i == 4) && b == 0xFF) return false;
    if (i >= 6 && b >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool claims_oversized_id3v2(std::span<const std::uint8_t, 10> header) {
  if (!may_begin_id3v2(header)) return false;
  std::size_t size = 0;
  // Seven bits count per byte: size bytes 00 00 02 01 give 2 * 128 + 1 = 257.
  for (std::size_t i = 6; i < kHeaderSize; ++i) size = (size << 7) | header[i];
  const std::size_t footer = (header[5] & 0x10) != 0 ? kHeaderSize : 0;
  return size + kHeaderSize + footer > kInBandId3Limit;
}

std::expected<std::size_t, IoError> LeadingTagFilter::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  while (!decided_) {
    if (!may_begin_id3v2(std::span(head_).first(held_))) {
      decided_ = true;
    } else if (held_ == kHeaderSize) {
      if (claims_oversized_id3v2(head_)) {
        held_ = 0;  // dropped; the bytes after it may be another one
      } else {
        decided_ = true;
      }
    } else {
      auto got = inner_->read(std::span(head_).subspan(held_));
      // held_ keeps its value on a failure, so a later call goes on filling head_ where this one
      // stopped.
      if (!got) return got;
      if (*got == 0) {
        decided_ = true;  // the stream ends inside the start: hand out what came
      } else {
        held_ += *got;
      }
    }
  }
  // A small buffer drains head_ over several calls: 10 held bytes go out as 4, 4 and 2 to a 4-byte
  // buffer.
  if (served_ < held_) {
    const std::size_t n = std::min(buf.size(), held_ - served_);
    std::memcpy(buf.data(), head_.data() + served_, n);
    served_ += n;
    return n;
  }
  return inner_->read(buf);
}

}  // namespace quillarden::stream::decode
