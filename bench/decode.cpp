// Probes and decodes each file named on the command line through the
// station path (counting source, 64 KiB AVIO buffer, registry decoders,
// float conversion), as a station's stream would be read. Prints one line
// per file: "<file> <frames> <cpu seconds>". bench/decode.py compares it
// with ffmpeg on the same files.
#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "stream/counting_source.hpp"
#include "stream/decode/probe.hpp"

namespace {

using quillarden::IoError;

class FileReader final : public quillarden::ByteReader {
 public:
  explicit FileReader(std::FILE* f) : f_(f) {}
  ~FileReader() override { std::fclose(f_); }
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f_);
    if (n == 0 && std::ferror(f_)) return std::unexpected(IoError::other("read failed"));
    return n;
  }

 private:
  std::FILE* f_;
};

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::FILE* f = std::fopen(argv[i], "rb");
    if (f == nullptr) {
      fmt::print(stderr, "cannot open {}\n", argv[i]);
      return 1;
    }
    const double start = cpu_seconds();
    auto source = std::make_unique<quillarden::stream::CountingSource>(std::make_unique<FileReader>(f),
                                                                       quillarden::make_byte_counter());
    auto state = quillarden::stream::decode::open_decode_state(std::nullopt, std::move(source));
    if (!state) {
      fmt::print(stderr, "{}: {}\n", argv[i], state.error().message());
      return 1;
    }
    state->decoded_us = quillarden::make_byte_counter();
    std::uint64_t frames = state->samples.size() / state->channels;
    while (quillarden::stream::decode::decode_next(*state)) frames += state->samples.size() / state->channels;
    const double used = cpu_seconds() - start;
    fmt::print("{} {} {:.3f} {}\n", argv[i], frames, used, state->label);
  }
  return 0;
}
