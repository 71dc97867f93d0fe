// Feeds arbitrary answers to the raw fallback's head reader, delivered in
// pieces whose sizes the input also chooses, and checks its promises: never
// more than the two budgets read, only clean header fields kept, and every
// byte after the head served to the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "stream/icy/icy_head.hpp"

namespace {

using quillarden::IoError;
using namespace quillarden::stream;

class PieceSource final : public ByteSource {
 public:
  PieceSource(std::string data, std::string steps) : data_(std::move(data)), steps_(std::move(steps)) {}
  std::expected<std::size_t, IoError> receive(std::span<std::uint8_t> buf) override {
    std::size_t step = steps_.empty() ? 4096 : static_cast<unsigned char>(steps_[turn_++ % steps_.size()]) + 1u;
    const std::size_t n = std::min({buf.size(), step, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }
  std::size_t consumed() const { return pos_; }
  std::size_t size() const { return data_.size(); }

 private:
  std::string data_;
  std::string steps_;
  std::size_t pos_ = 0;
  std::size_t turn_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte says how many of the next bytes are piece sizes, and how
  // often the rest is repeated (1, 4, 16 or 64 times), so that short inputs
  // still reach the 16 KiB budgets.
  const std::size_t steps_len = std::min<std::size_t>(data[0] % 16, size - 1);
  const std::size_t repeat = std::size_t{1} << (2 * ((data[0] >> 4) & 3));
  std::string steps(reinterpret_cast<const char*>(data + 1), steps_len);
  const std::string once(reinterpret_cast<const char*>(data + 1 + steps_len), size - 1 - steps_len);
  std::string answer;
  for (std::size_t i = 0; i < repeat; ++i) answer += once;

  auto source = std::make_unique<PieceSource>(answer, steps);
  const PieceSource* raw = source.get();
  BufferedReader reader(std::move(source));
  auto head = read_response_head(reader);
  // Two budgets, plus at most one buffer of read-ahead.
  if (raw->consumed() > 2 * kHeadBudget + BufferedReader::kCapacity) std::abort();
  if (!head) return 0;
  if (head->status < 100 || head->status > 999) std::abort();
  for (const auto& field : head->headers.fields()) {
    if (field.name.empty()) std::abort();
    for (unsigned char c : field.name)
      if (c <= 0x20 || c >= 0x7F || (c >= 'A' && c <= 'Z') || c == ':') std::abort();
    for (unsigned char c : field.value)
      if ((c < 0x20 && c != '\t') || c == 0x7F) std::abort();
  }
  static const auto base = quillarden::Url::parse("http://radio.example:8000/dir/stream?x=1");
  if (auto next = fallback_redirect(*head, *base)) {
    if (auto request = fallback_request(*next, "Fuzz/1")) {
      // Exactly one blank line, at the end: nothing from the answer adds lines.
      if (request->find("\r\n\r\n") != request->size() - 4) std::abort();
    }
  }
  // The body is exactly the bytes after the head.
  std::size_t body = 0;
  std::uint8_t buf[3000];
  for (;;) {
    auto n = reader.read(std::span(buf).first(1 + body % sizeof buf));
    if (!n) std::abort();
    if (*n == 0) break;
    body += *n;
  }
  if (raw->consumed() != raw->size()) std::abort();
  return 0;
}
