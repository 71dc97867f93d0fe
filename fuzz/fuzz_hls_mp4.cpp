// The fragmented MP4 box walk and the emsg reader on arbitrary bytes: every
// box must lie inside the data, one after the other, emsg messages inside
// their box, and a segment that is no transport stream is passed on whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "stream/hls/mp4_boxes.hpp"
#include "stream/hls/segment.hpp"
#include "stream/hls/ts_packets.hpp"

using namespace quillarden::stream::hls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> segment(data, size);
  const std::uint8_t* end_of_last = data;
  Mp4BoxWalker walker(segment);
  while (const auto box = walker.next()) {
    const std::uint8_t* body = box->body.data();
    if (body < end_of_last + 8 || body + box->body.size() > data + size) std::abort();
    end_of_last = body + box->body.size();
    if (const auto message = emsg_id3_message(box->body)) {
      if (message->data() < body || message->data() + message->size() > end_of_last) std::abort();
    }
  }
  // The same bytes read as an emsg body on their own.
  if (const auto message = emsg_id3_message(segment); message && message->size() > size) std::abort();

  // Not a transport stream: passed on whole.
  if (!ts_start(segment) && demux_segment(segment, true).audio != std::vector<std::uint8_t>(data, data + size))
    std::abort();
  return 0;
}
