#include "stream/charset/charset.hpp"

#include <expected>

#include "platform/icu/charset_detector.hpp"
#include "quillarden/utf8.hpp"
#include "platform/icu/converter.hpp"
#include "stream/charset/charset_choice.hpp"

namespace quillarden::stream {

namespace {

bool is_two_letters(const std::string& text) {
  return text.size() == 2 && text[0] >= 'a' && text[0] <= 'z' && text[1] >= 'a' && text[1] <= 'z';
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

struct MetadataCharset::Detector {
  std::expected<platform::icu::CharsetDetector, std::string> icu = platform::icu::CharsetDetector::create();
};

MetadataCharset::MetadataCharset(std::optional<std::string> tld_hint) {
  if (tld_hint && is_two_letters(*tld_hint)) tld_hint_ = std::move(tld_hint);
}

MetadataCharset::MetadataCharset(MetadataCharset&&) noexcept = default;
MetadataCharset& MetadataCharset::operator=(MetadataCharset&&) noexcept = default;
MetadataCharset::~MetadataCharset() = default;

void MetadataCharset::add_evidence(std::span<const std::uint8_t> bytes) {
  const std::size_t incoming = bytes.size() + 1;
  if (incoming >= kCharsetEvidenceLimit) {
    // One text larger than the whole store: its newest part is the evidence.
    evidence_.assign(reinterpret_cast<const char*>(bytes.data() + (incoming - kCharsetEvidenceLimit)),
                     kCharsetEvidenceLimit - 1);
    evidence_.push_back('\n');
    return;
  }
  if (evidence_.size() + incoming > kCharsetEvidenceLimit) {
    const std::size_t excess = evidence_.size() + incoming - kCharsetEvidenceLimit;
    // Drop whole texts: up to and including the first line feed that frees
    // enough room (the evidence always ends with a line feed).
    const std::size_t cut = evidence_.find('\n', excess - 1);
    evidence_.erase(0, cut == std::string::npos ? evidence_.size() : cut + 1);
  }
  evidence_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  evidence_.push_back('\n');
}

std::string MetadataCharset::guess() {
  if (!detector_) detector_ = std::make_unique<Detector>();
  std::vector<platform::icu::CharsetCandidate> candidates;
  if (detector_->icu) candidates = detector_->icu->detect_all(as_bytes(evidence_));
  return choose_decoder(candidates, tld_hint_);
}

std::string decode_metadata_text(MetadataCharset& charset, std::span<const std::uint8_t> bytes) {
  if (is_valid_utf8(bytes)) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  charset.add_evidence(bytes);
  const std::string decoder = charset.guess();
  auto converter = platform::icu::Converter::create(decoder);
  if (!converter) {
    // Every name choose_decoder gives exists in ICU's data; a broken ICU
    // installation still gets a readable text.
    converter = platform::icu::Converter::create("windows-1252");
    if (!converter) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return converter->decode(bytes);
}

}  // namespace quillarden::stream
