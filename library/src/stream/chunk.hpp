// The unit in which a direct stream's network thread hands audio to its reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillarden::stream {

using Chunk = std::vector<std::uint8_t>;

// Chunks that may wait between the network thread and the decoder: a full
// channel blocks the thread, which paces network reads to decoding.
inline constexpr std::size_t kChunkQueue = 32;

}  // namespace quillarden::stream
