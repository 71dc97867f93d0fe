// Probe and decode arbitrary bytes, read through the station's counting
// source in pieces whose sizes (and "interrupted" answers) come from the
// input too. Nothing may crash, hang or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stream/counting_source.hpp"
#include "stream/decode/probe.hpp"

namespace {

using quillarden::IoError;
using quillarden::ByteReader;

// Serves `media` in reads sized by a generator seeded from the input.
class FuzzReader final : public ByteReader {
 public:
  FuzzReader(std::span<const std::uint8_t> media, std::uint32_t seed) : media_(media), state_(seed | 1) {}

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
    const std::uint32_t r = next();
    if ((r & 0xF) == 0) return std::unexpected(IoError::interrupted());
    // Mostly small reads, now and then a large one.
    const std::size_t want = (r & 0x10) ? (r >> 8) % 4097 : (r >> 8) % 17 + 1;
    const std::size_t n = std::min({buf.size(), want, media_.size() - pos_});
    std::copy_n(media_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }

 private:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::span<const std::uint8_t> media_;
  std::size_t pos_ = 0;
  std::uint32_t state_;
};

const char* const kHints[] = {nullptr, "mp3", "aac", "ogg", "flac", "opus", "mp4", "m3u8"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint32_t seed = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  const char* hint = kHints[data[4] % std::size(kHints)];
  auto reader = std::make_unique<FuzzReader>(std::span(data + 5, size - 5), seed);
  auto source = std::make_unique<quillarden::stream::CountingSource>(std::move(reader),
                                                                     quillarden::make_byte_counter());
  auto state = quillarden::stream::decode::open_decode_state(
      hint ? std::optional<std::string>(hint) : std::nullopt, std::move(source));
  if (!state) return 0;
  state->decoded_us = quillarden::make_byte_counter();
  // Every call consumes input or ends the stream; the cap only bounds a run.
  for (int i = 0; i < 100000 && quillarden::stream::decode::decode_next(*state); ++i) {
  }
  return 0;
}
