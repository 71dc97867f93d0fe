#include "platform/icu/converter.hpp"

#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <utility>
#include <vector>

#include "platform/icu/icu_error.hpp"

namespace quillarden::platform::icu {

namespace {

// Writes U+FFFD for every unmapped, illegal or irregular sequence; other
// callback reasons (reset, close, clone) need nothing.
void write_replacement(const void* /*context*/, UConverterToUnicodeArgs* args, const char* /*units*/,
                       int32_t /*length*/, UConverterCallbackReason reason, UErrorCode* status) noexcept {
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kReplacement = 0xFFFD;
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

}  // namespace

std::expected<Converter, std::string> Converter::create(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* handle = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status)) return std::unexpected(icu_error_text(status));
  ucnv_setToUCallBack(handle, write_replacement, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    ucnv_close(handle);
    return std::unexpected(icu_error_text(status));
  }
  return Converter(handle);
}

Converter::Converter(Converter&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Converter& Converter::operator=(Converter&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ucnv_close(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Converter::~Converter() {
  if (handle_ != nullptr) ucnv_close(handle_);
}

std::string Converter::decode(std::span<const std::uint8_t> bytes) {
  ucnv_resetToUnicode(handle_);
  // One input byte gives at most two UTF-16 units (a replacement, or half of
  // a pair); the loop still copes with a converter that gives more.
  std::vector<UChar> units(bytes.size() * 2 + 16);
  std::size_t used = 0;
  const char* source = reinterpret_cast<const char*>(bytes.data());
  const char* const source_end = source + bytes.size();
  for (;;) {
    UChar* target = units.data() + used;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(handle_, &target, units.data() + units.size(), &source, source_end, nullptr, true, &status);
    used = static_cast<std::size_t>(target - units.data());
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    units.resize(units.size() * 2);
  }
  std::string out;
  if (used == 0) return out;
  // Unpaired surrogates (from the UTF-16 decoders) become U+FFFD too.
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &length, units.data(), static_cast<int32_t>(used), 0xFFFD, nullptr, &status);
  out.resize(static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, units.data(), static_cast<int32_t>(used), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) out.clear();
  return out;
}

}  // namespace quillarden::platform::icu
