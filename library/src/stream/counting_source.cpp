/*
 * Forwards capped reads to the wrapped reader, retries interrupted ones, and publishes the running
 * byte total after each success.
 */
#include "stream/counting_source.hpp"

#include <algorithm>

namespace quillarden::stream {

std::expected<std::size_t, IoError> CountingSource::read(std::span<std::uint8_t> buf) {
  const auto request = buf.first(std::min(buf.size(), kMaxSourceRead));
  while (true) {
    auto got = inner_->read(request);
    if (!got) {
      if (got.error().kind == IoErrorKind::Interrupted) continue;
      return got;
    }
    total_ += *got;
    // Relaxed order publishes the number alone; it orders no other memory.
    consumed_bytes_->store(total_, std::memory_order_relaxed);
    return got;
  }
}

}  // namespace quillarden::stream
