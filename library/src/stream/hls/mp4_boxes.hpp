// The top-level boxes of a fragmented MP4 segment (ISO base media file format)
// and the ID3 timed metadata of its emsg boxes. Framing: each box begins with
// a big-endian 32-bit size (header included) and a 4-byte type; size 1 means
// a 64-bit size follows the type, size 0 that the box runs to the end. Boxes
// inside boxes are not looked at: emsg stands at the top. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillarden::stream::hls {

// The two ID3 schemes of emsg boxes, compared byte for byte in full: the
// Alliance for Open Media's ID3 timed metadata in CMAF, and Apple's timed
// metadata for HTTP Live Streaming.
inline constexpr std::string_view kAomId3Scheme = "https://aomedia.org/emsg/ID3";
inline constexpr std::string_view kAppleId3Scheme = "https://developer.apple.com/streaming/emsg-id3";

struct Mp4Box {
  std::array<char, 4> type{};
  std::span<const std::uint8_t> body;  // after the header, a view into the walker's data
};

// Walks the top-level boxes of `data` in order. The data must outlive the
// walker. Owned by its caller.
class Mp4BoxWalker {
 public:
  explicit Mp4BoxWalker(std::span<const std::uint8_t> data) : data_(data) {}

  // The next box, or none at the end: fewer than 8 bytes left, a 64-bit size
  // without its 16 header bytes, or a size below its header or beyond the
  // data (sizes up to 2^64 - 1 are compared without overflow). A size-0 box
  // is the last one.
  std::optional<Mp4Box> next();

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// The message_data of an emsg body when its scheme_id_uri is one of the two
// ID3 schemes. Version 0: scheme and value as NUL-terminated texts after the
// version and flags, then 16 bytes of timing and id, then the message.
// Version 1: 20 bytes of timing and id first, then the two texts and the
// message. None for other versions and schemes, and when a text has no NUL
// inside the body or the fixed fields do not fit; the message may be empty.
std::optional<std::span<const std::uint8_t>> emsg_id3_message(std::span<const std::uint8_t> body);

}  // namespace quillarden::stream::hls
