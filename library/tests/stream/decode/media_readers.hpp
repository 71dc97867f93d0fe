// Byte readers for decoding tests: a file read in chunks of a chosen size,
// optionally reporting "interrupted" before every chunk, and failing or
// ending early on request.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "vocabulary/byte_reader.hpp"

namespace quillarden::stream::test {

inline std::string fixture_path(const std::string& name) {
  const char* dir = std::getenv("QUILLARDEN_FIXTURES");
  return std::string(dir ? dir : ".") + "/" + name;
}

inline std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ReaderScript {
  std::size_t chunk = 4096;              // largest read answered
  std::size_t interrupts_per_read = 0;   // "interrupted" answers before each chunk
  std::optional<IoError> fail_at_end;    // instead of the end of the stream
};

class ScriptedReader final : public ByteReader {
 public:
  ScriptedReader(std::vector<std::uint8_t> bytes, ReaderScript script)
      : bytes_(std::move(bytes)), script_(std::move(script)) {}

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
    largest_request_ = std::max(largest_request_, buf.size());
    if (interrupts_left_ > 0) {
      --interrupts_left_;
      ++interrupts_given_;
      return std::unexpected(IoError::interrupted());
    }
    interrupts_left_ = script_.interrupts_per_read;
    if (pos_ == bytes_.size() && script_.fail_at_end) return std::unexpected(*script_.fail_at_end);
    const std::size_t n = std::min({buf.size(), script_.chunk, bytes_.size() - pos_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }

  std::size_t largest_request() const { return largest_request_; }
  std::size_t interrupts_given() const { return interrupts_given_; }

 private:
  std::vector<std::uint8_t> bytes_;
  ReaderScript script_;
  std::size_t pos_ = 0;
  std::size_t interrupts_left_ = 0;
  std::size_t interrupts_given_ = 0;
  std::size_t largest_request_ = 0;
};

}  // namespace quillarden::stream::test
