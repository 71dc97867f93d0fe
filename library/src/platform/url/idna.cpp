/*
 * Maps a UTF-8 domain name to lower-case ASCII, with a short path for plain ASCII names and ICU
 * for the rest. domain_to_ascii asks needs_uts46 first, and the shared ICU instance is opened when
 * a name first needs it. Both paths end at the same test, which refuses an empty result.
 */
#include "platform/url/idna.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillarden::platform::url {

namespace {

// One UTS 46 instance serves every thread: ICU's UTS46 objects are immutable
// and their conversion functions are thread-safe.
const UIDNA* uts46() {
  // Initialised once, even when threads race to get here. A failed open is remembered as null, so
  // later names that need ICU are refused as well.
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Errors the URL Standard switches off: CheckHyphens and VerifyDnsLength are
// false for addresses.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool needs_uts46(std::string_view domain) {
  if (std::ranges::any_of(domain, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return true;
  // An ASCII name may still hold Punycode labels, which must be validated.
  for (std::size_t start = 0; start <= domain.size();) {
    // For the last label the missing dot is clamped to the end, and `start` then moves past the
    // size and ends the loop.
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, dot - start);
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-')
      return true;
    start = dot + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_uts46(domain)) {
    result.assign(domain);
    for (char& c : result)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  } else {
    const UIDNA* idna = uts46();
    // The bound keeps size * 4 + 64 within the 32-bit lengths ICU takes.
    if (!idna || domain.size() > (INT32_MAX - 64) / 8) return std::nullopt;
    std::vector<char> out(std::max<std::size_t>(domain.size() * 4 + 64, 256));
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const std::int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                      out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
      // On overflow ICU reports the length it needs, so one retry is made. A second overflow
      // leaves `result` empty, which is refused below.
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(len) + 1);
        continue;
      }
      if (U_FAILURE(status)) return std::nullopt;
      // `status` tells whether the call worked, `info.errors` whether the name is valid; a bad
      // name can come with a successful status.
      if ((info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
      result.assign(out.data(), static_cast<std::size_t>(len));
      break;
    }
  }
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace quillarden::platform::url
