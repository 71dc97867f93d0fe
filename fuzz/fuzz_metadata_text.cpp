// Metadata texts from any bytes: decoding always gives UTF-8, the clean-up
// always gives one line, and a record never holds an empty text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quillarden/utf8.hpp"
#include "stream/charset/charset.hpp"
#include "stream/metadata/metadata_text.hpp"

namespace {

using namespace quillarden::stream;

// Aborts rather than returning an error, because the fuzzer records a crash as a finding.
void check(bool ok) {
  if (!ok) std::abort();
}

bool is_utf8(const std::string& s) {
  return quillarden::is_valid_utf8({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// The last three are searched as whole UTF-8 sequences. A lone 0x85 would also match inside other
// characters, such as C3 85.
bool has_line_break(const std::string& s) {
  for (const char* brk : {"\n", "\v", "\f", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    if (s.find(brk) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const char* hints[] = {"", "de", "ru", "jp", "cn", "pl", "gr", "tr", "il", "sa", "kr", "tw", "fm"};
  // The range includes both ends, hence the -1. The empty entry becomes nullopt below, which
  // covers a station without a hint.
  const std::string hint = hints[provider.ConsumeIntegralInRange<std::size_t>(0, std::size(hints) - 1)];
  MetadataCharset charset(hint.empty() ? std::nullopt : std::optional<std::string>(hint));
  // Several texts of one stream, so that the evidence accumulates.
  while (provider.remaining_bytes() > 0) {
    // Takes at least one byte while any remain, so the loop ends.
    const std::string raw = provider.ConsumeRandomLengthString(600);
    const std::string text = decode_metadata_text(charset, raw);
    check(is_utf8(text));
    const std::string decoded = decode_entities(text);
    check(is_utf8(decoded));
    const std::string flat = flatten_text(decoded);
    check(!has_line_break(flat));
    check(is_utf8(flat));
    // Gets the text before flattening, so the title check below shows that line breaks are removed
    // inside this call.
    const quillarden::NowPlaying record = make_now_playing(decoded, raw, quillarden::MetadataSource::Icy);
    check(!record.title || (!record.title->empty() && !has_line_break(*record.title)));
    check(!record.artist || !record.artist->empty());
  }
  // Checked after all texts, as the one charset object is shared by every round and its evidence
  // must stay bounded however many came.
  check(charset.evidence().size() <= kCharsetEvidenceLimit);
  return 0;
}
