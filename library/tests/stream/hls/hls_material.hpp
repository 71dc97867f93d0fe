// Test material for the HLS segment tests: the segments that ffmpeg wrote at
// test time (tests/servers/hls_material.py, in the fixtures folder under
// "hls/"), and builders of the small transport stream packets, tables, ID3
// tags and MP4 boxes that show one fault each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "stream/decode/media_readers.hpp"

namespace quillarden::stream::hls::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes read_material(const std::string& name) { return stream::test::read_fixture("hls/" + name); }

// The segments seg0, seg1, ... of a material folder with `extension`, in order.
inline std::vector<std::string> material_segments(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  for (int n = 0; std::filesystem::exists(stream::test::fixture_path("hls/" + folder + "/seg" + std::to_string(n) + extension));
       ++n)
    names.push_back(folder + "/seg" + std::to_string(n) + extension);
  return names;
}

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes be(std::uint64_t v, int width) {
  Bytes out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// An ID3v2.4 tag with UTF-8 TIT2 and TPE1 frames.
inline Bytes id3_tag(std::string_view title, std::string_view artist) {
  const auto synchsafe = [](std::size_t v) {
    return Bytes{static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
                 static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
  };
  const auto frame = [&](std::string_view id, std::string_view text) {
    return concat({bytes_of(id), synchsafe(text.size() + 1), {0, 0, 3}, bytes_of(text)});
  };
  const Bytes body = concat({frame("TIT2", title), frame("TPE1", artist)});
  return concat({bytes_of("ID3"), {4, 0, 0}, synchsafe(body.size()), body});
}

struct PacketFlags {
  bool transport_error = false;
  bool payload = true;
};

// One 188-byte packet; a payload shorter than 184 bytes is padded in front by
// an adaptation field of stuffing.
inline Bytes ts_packet(std::uint16_t pid, bool unit_start, const Bytes& payload, PacketFlags flags = {}) {
  Bytes p = {0x47,
             static_cast<std::uint8_t>((flags.transport_error ? 0x80 : 0) | (unit_start ? 0x40 : 0) | (pid >> 8)),
             static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(flags.payload ? 0x10 : 0)};
  if (payload.size() < 184) {
    p[3] |= 0x20;
    const std::size_t stuffing = 183 - payload.size();
    p.push_back(static_cast<std::uint8_t>(stuffing));
    if (stuffing > 0) {
      p.push_back(0);
      p.insert(p.end(), stuffing - 1, 0xFF);
    }
  }
  p.insert(p.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(payload.size(), 184)));
  return p;
}

// A table payload: pointer field 0, then the section (CRC left as zeros, it is
// not checked).
inline Bytes table(std::uint8_t table_id, const Bytes& body) {
  const std::size_t length = 5 + body.size() + 4;
  return concat({{0, table_id, static_cast<std::uint8_t>(0xB0 | (length >> 8)), static_cast<std::uint8_t>(length)},
                 {0, 1, 0xC1, 0, 0},
                 body,
                 {0, 0, 0, 0}});
}

inline Bytes pat(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> programs) {
  Bytes body;
  for (auto [program, pid] : programs) body = concat({body, be(program, 2), be(0xE000 | pid, 2)});
  return table(0x00, body);
}

struct Stream {
  std::uint8_t type;
  std::uint16_t pid;
};

inline Bytes pmt(std::initializer_list<Stream> streams) {
  Bytes body = concat({be(0xE000 | 0x1FFF, 2), be(0xF000, 2)});
  for (const Stream& s : streams) body = concat({body, {s.type}, be(0xE000 | s.pid, 2), be(0xF000, 2)});
  return table(0x02, body);
}

// A PES packet with a PTS (header data length 5) around `data`.
inline Bytes pes(std::uint8_t stream_id, const Bytes& data) {
  return concat({{0, 0, 1, stream_id}, be(8 + data.size(), 2), {0x80, 0x80, 5, 0x21, 0, 1, 0, 1}, data});
}

// A box with a 32-bit size.
inline Bytes box(std::string_view type, const Bytes& body) {
  return concat({be(8 + body.size(), 4), bytes_of(type), body});
}

}  // namespace quillarden::stream::hls::test
