/*
 * Holds back the first bytes of a stream until the place where its AAC frames begin is known. The
 * first read runs find_start, which fills head_ from inner_ and tests positions with chain_at;
 * read then serves head_ from served_ on, and afterwards goes straight to inner_.
 */
#include "stream/decode/adts_start.hpp"

#include <algorithm>
#include <optional>

#include "stream/decode/aac_config.hpp"

namespace quillarden::stream::decode {

namespace {

enum class Chain { Found, Broken, NeedMore };

// Whether kAdtsChain agreeing headers follow one another from `pos`.
Chain chain_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
  std::optional<AdtsConfig> config;
  for (std::size_t i = 0; i < AdtsStartReader::kAdtsChain; ++i) {
    // The subtraction cannot wrap: find_start passes a position below the size, and a frame length
    // is added only once it is known to fit.
    if (bytes.size() - pos < 7) return Chain::NeedMore;
    const auto header = parse_adts_header(bytes.subspan(pos));
    if (!header || (config && header->config != *config)) return Chain::Broken;
    config = header->config;
    // The last header counts even when its frame is cut off. With 400-byte frames from position 0,
    // the verdict needs 2 x 400 + 7 = 807 bytes.
    if (header->frame_length > bytes.size() - pos) return i + 1 == AdtsStartReader::kAdtsChain ? Chain::Found
                                                                                               : Chain::NeedMore;
    pos += header->frame_length;
  }
  return Chain::Found;
}

}  // namespace

AdtsStartReader::AdtsStartReader(std::unique_ptr<ByteReader> inner) : inner_(std::move(inner)) {}

std::expected<void, IoError> AdtsStartReader::find_start() {
  std::size_t pos = 0;
  while (!decided_) {
    // Positions before `pos` are known not to start a chain.
    for (; pos < head_.size(); ++pos) {
      const Chain chain = chain_at(head_, pos);
      if (chain == Chain::Found) {
        served_ = pos;
        decided_ = true;
        return {};
      }
      if (chain == Chain::NeedMore) break;
    }
    if (head_.size() >= kAdtsStartScan) break;
    const std::size_t have = head_.size();
    head_.resize(kAdtsStartScan);
    auto got = inner_->read(std::span(head_).subspan(have));
    // Cut back to what arrived, on failure too, so that a later call appends right behind the
    // bytes already held.
    head_.resize(have + (got ? *got : 0));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;  // the stream ended before a chain showed
  }
  served_ = 0;
  decided_ = true;
  return {};
}

std::expected<std::size_t, IoError> AdtsStartReader::read(std::span<std::uint8_t> buf) {
  if (!decided_) {
    if (auto found = find_start(); !found) return std::unexpected(found.error());
  }
  if (served_ < head_.size()) {
    const std::size_t n = std::min(buf.size(), head_.size() - served_);
    std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(served_), n, buf.begin());
    served_ += n;
    if (served_ == head_.size()) head_ = {};
    return n;
  }
  return inner_->read(buf);
}

}  // namespace quillarden::stream::decode
