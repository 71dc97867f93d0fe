// The ICY body framing and the StreamTitle rules on arbitrary bytes, with the
// read boundaries taken from the input: the first byte picks the metadata
// interval, the second how many of the following bytes are read sizes, the
// rest is the body. However the body is cut, the audio and the blocks that
// come out must be the same, and every record must be a clean one-line text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "stream/charset/charset.hpp"
#include "stream/icy/icy_parser.hpp"
#include "stream/icy/icy_title.hpp"

using namespace quillarden;
using namespace quillarden::stream;

namespace {

struct Split {
  std::vector<std::uint8_t> audio;
  std::vector<std::vector<std::uint8_t>> blocks;
  bool inside_block = false;
};

Split demux(std::span<const std::uint8_t> body, std::uint64_t metaint, std::span<const std::uint8_t> sizes,
            bool sized) {
  IcyDemuxer demuxer(metaint);
  Split out;
  std::size_t k = 0;
  while (!body.empty()) {
    std::size_t n = sizes.empty() ? body.size() : std::size_t{sizes[k++ % sizes.size()]} + 1;
    if (sized) n = demuxer.next_read_size(n);
    if (n == 0) std::abort();  // a read of 0 bytes would look like the end of the body
    n = std::min(n, body.size());
    std::span<const std::uint8_t> input = body.first(n);
    body = body.subspan(n);
    while (auto piece = demuxer.next(input)) {
      if (piece->bytes.empty()) std::abort();
      if (piece->kind == IcyPiece::Kind::Audio) {
        out.audio.insert(out.audio.end(), piece->bytes.begin(), piece->bytes.end());
      } else {
        if (piece->bytes.size() % 16 != 0 || piece->bytes.size() > 4080) std::abort();
        out.blocks.emplace_back(piece->bytes.begin(), piece->bytes.end());
      }
    }
    if (!input.empty()) std::abort();
  }
  out.inside_block = demuxer.inside_block();
  return out;
}

bool clean_text(const std::optional<std::string>& s) {
  if (!s) return true;
  if (s->empty()) return false;
  return s->find_first_of("\r\n\v\f") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr std::uint64_t kIntervals[] = {0, 1, 2, 3, 7, 16, 31, 64, 255, 8192};
  const std::uint64_t metaint = kIntervals[data[0] % std::size(kIntervals)];
  const std::size_t nsizes = std::min<std::size_t>(data[1] % 16, size - 2);
  const std::span<const std::uint8_t> sizes(data + 2, nsizes);
  const std::span<const std::uint8_t> body(data + 2 + nsizes, size - 2 - nsizes);

  const Split whole = demux(body, metaint, {}, false);
  const Split cut = demux(body, metaint, sizes, false);
  const Split sized = demux(body, metaint, sizes, true);
  for (const Split* s : {&cut, &sized}) {
    if (s->audio != whole.audio || s->blocks != whole.blocks || s->inside_block != whole.inside_block) std::abort();
  }
  if (metaint == 0 && (!whole.blocks.empty() || whole.audio.size() != body.size())) std::abort();

  MetadataCharset charset(std::nullopt);
  IcyTitleTracker titles;
  std::vector<std::span<const std::uint8_t>> blocks(whole.blocks.begin(), whole.blocks.end());
  blocks.push_back(body);  // the whole input as one block's text too
  for (const auto& block : blocks) {
    auto record = titles.on_block(block, charset);
    if (!record) continue;
    if (record->source != MetadataSource::Icy || !clean_text(record->title) || !clean_text(record->artist)) std::abort();
  }
  return 0;
}
