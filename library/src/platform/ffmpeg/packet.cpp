/*
 * Allocates an AVPacket and ties its lifetime to a Packet; move assignment swaps pointers, so the
 * right-hand object frees the old one.
 */
#include "platform/ffmpeg/packet.hpp"

#include <utility>

namespace quillarden::platform::ffmpeg {

std::expected<Packet, MediaError> Packet::create() {
  AVPacket* p = av_packet_alloc();
  if (p == nullptr) return std::unexpected(MediaError{MediaErrorKind::Limit, "out of memory for a packet"});
  return Packet(p);
}

Packet& Packet::operator=(Packet&& o) noexcept {
  std::swap(p_, o.p_);
  return *this;
}

Packet::~Packet() { av_packet_free(&p_); }

}  // namespace quillarden::platform::ffmpeg
