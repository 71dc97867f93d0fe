// Decoding the texts a direct stream sends about itself (the icy-name header,
// the StreamTitle of its metadata blocks), whose encoding nothing announces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillarden::stream {

// How much non-UTF-8 text a stream keeps as evidence for the detector, the
// newest texts, cut at a text boundary. ICU re-reads all of it for every
// guess (about 1.3 ms here at this size), so an unbounded store would make a
// long check quadratic; and ICU's single-byte recognisers look only at the
// first 8192 bytes of their input, so anything kept beyond that would hide
// the newest texts from them.
inline constexpr std::size_t kCharsetEvidenceLimit = 8 * 1024;

// The character-set state of one opened direct stream: the evidence of all its
// non-UTF-8 metadata texts so far and the optional top-level-domain hint. Made
// by the opener, lent to the header reader for the station name, then owned by
// the stream's network thread across reconnects. One thread at a time.
class MetadataCharset {
 public:
  // `tld_hint` counts only when it is exactly two letters a to z (a
  // top-level domain, or a locale's language used as one); anything else
  // means no hint.
  explicit MetadataCharset(std::optional<std::string> tld_hint = std::nullopt);
  MetadataCharset(MetadataCharset&&) noexcept;
  MetadataCharset& operator=(MetadataCharset&&) noexcept;
  MetadataCharset(const MetadataCharset&) = delete;
  MetadataCharset& operator=(const MetadataCharset&) = delete;
  ~MetadataCharset();

  const std::optional<std::string>& tld_hint() const { return tld_hint_; }

  // The texts kept as evidence, each followed by a line feed. For tests.
  std::string_view evidence() const { return evidence_; }

 private:
  friend std::string decode_metadata_text(MetadataCharset& charset, std::span<const std::uint8_t> bytes);
  struct Detector;

  // Adds one non-UTF-8 text and its line feed to the evidence, dropping the
  // oldest texts beyond kCharsetEvidenceLimit.
  void add_evidence(std::span<const std::uint8_t> bytes);
  // The WHATWG encoding (as an ICU converter name) most likely for the
  // evidence so far, with the hint applied over the detector's candidates.
  std::string guess();

  std::optional<std::string> tld_hint_;
  std::string evidence_;
  std::unique_ptr<Detector> detector_;  // opened at the first non-UTF-8 text
};

// `bytes` as text: unchanged when they are valid UTF-8 (the evidence is then
// not touched); otherwise they join the stream's evidence and are decoded
// with the encoding guessed from all of it, malformed sequences becoming
// U+FFFD. Never fails. Caller: whoever owns the charset at the time.
std::string decode_metadata_text(MetadataCharset& charset, std::span<const std::uint8_t> bytes);

inline std::string decode_metadata_text(MetadataCharset& charset, std::string_view bytes) {
  return decode_metadata_text(
      charset, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace quillarden::stream
