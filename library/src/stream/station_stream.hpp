// What address resolution hands the station pipeline.
#pragma once

#include <memory>
#include <optional>

#include "quillarden/events.hpp"
#include "vocabulary/byte_reader.hpp"

namespace quillarden::stream {

struct StationStream {
  StreamInfo info;  // the nine fields the checker sees in Opened
  // The blocking reader; its waits obey the station token, and dropping it
  // cancels that token (which stops the network thread).
  std::unique_ptr<ByteReader> reader;
  std::optional<ByteCounter> consumed_bytes;
};

}  // namespace quillarden::stream
