/*
 * Cuts a segment into its outer boxes and finds the ID3 message inside an emsg body. Payload bytes
 * are not copied: bodies and messages are views into the caller's data. The walker keeps one
 * offset that moves forward box by box, and a malformed size ends the walk.
 */
#include "stream/hls/mp4_boxes.hpp"

#include <algorithm>
#include <string_view>

namespace quillarden::stream::hls {

namespace {

// The bytes 00 00 01 00 give 256; beyond 8 bytes the first ones would be shifted out.
std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  for (std::uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

// Splits a NUL-terminated text off the front of `bytes`; none without a NUL.
std::optional<std::string_view> take_text(std::span<const std::uint8_t>& bytes) {
  const auto nul = std::ranges::find(bytes, 0);
  if (nul == bytes.end()) return std::nullopt;
  const auto length = static_cast<std::size_t>(nul - bytes.begin());
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), length);
  bytes = bytes.subspan(length + 1);
  return text;
}

}  // namespace

std::optional<Mp4Box> Mp4BoxWalker::next() {
  // Cannot wrap below zero, because pos_ moves by at most the bytes left.
  const std::size_t left = data_.size() - pos_;
  if (left < 8) return std::nullopt;
  const auto at = data_.subspan(pos_);
  std::uint64_t size = big_endian(at.first(4));
  std::size_t header = 8;
  if (size == 1) {
    if (left < 16) {
      // Jumping to the end makes later calls return none too.
      pos_ = data_.size();
      return std::nullopt;
    }
    size = big_endian(at.subspan(8, 8));
    header = 16;
  } else if (size == 0) {
    size = left;
  }
  // With 100 bytes left, sizes of 101 and 7 are both refused. The casts and the subtraction below
  // rely on this check.
  if (size > left || size < header) {
    pos_ = data_.size();
    return std::nullopt;
  }
  Mp4Box box;
  std::copy_n(at.begin() + 4, 4, box.type.begin());
  box.body = at.subspan(header, static_cast<std::size_t>(size) - header);
  pos_ += static_cast<std::size_t>(size);
  return box;
}

std::optional<std::span<const std::uint8_t>> emsg_id3_message(std::span<const std::uint8_t> body) {
  if (body.size() < 4) return std::nullopt;
  const std::uint8_t version = body[0];
  std::span<const std::uint8_t> rest;
  std::optional<std::string_view> scheme;
  if (version == 0) {
    rest = body.subspan(4);
    scheme = take_text(rest);
    // The value text is only skipped, which leaves rest at the fixed fields.
    if (!scheme || rest.empty() || !take_text(rest) || rest.size() < 16) return std::nullopt;
    rest = rest.subspan(16);
  } else if (version == 1) {
    if (body.size() < 24) return std::nullopt;
    rest = body.subspan(24);
    scheme = take_text(rest);
    if (!scheme || rest.empty() || !take_text(rest)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (*scheme != kAomId3Scheme && *scheme != kAppleId3Scheme) return std::nullopt;
  return rest;
}

}  // namespace quillarden::stream::hls
