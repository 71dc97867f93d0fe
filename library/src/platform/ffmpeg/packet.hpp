// Owner of one AVPacket, reused for every packet a reader reads.
#pragma once

#include <expected>

#include "platform/ffmpeg/media_error.hpp"

extern "C" {
#include <libavcodec/packet.h>
}

namespace quillarden::platform::ffmpeg {

class Packet {
 public:
  // Fails with Limit when FFmpeg cannot allocate it.
  static std::expected<Packet, MediaError> create();

  Packet(Packet&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Packet& operator=(Packet&& o) noexcept;
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;
  ~Packet();

  AVPacket* get() const { return p_; }

 private:
  explicit Packet(AVPacket* p) : p_(p) {}
  AVPacket* p_;
};

}  // namespace quillarden::platform::ffmpeg
