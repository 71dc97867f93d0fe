// An ICU converter used to decode legacy-encoded bytes, as a move-only handle.
#pragma once

#include <unicode/ucnv.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace quillarden::platform::icu {

class Converter {
 public:
  // A decoder for the encoding ICU knows as `name`, whose malformed and
  // unmapped input becomes U+FFFD (ICU's own substitute is U+001A for some
  // encodings, which would read as a control character). Fails with ICU's
  // error text for an unknown name.
  static std::expected<Converter, std::string> create(const std::string& name);

  Converter(Converter&& other) noexcept;
  Converter& operator=(Converter&& other) noexcept;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter();

  // `bytes` as UTF-8, whole (the input counts as complete: a cut-off
  // sequence at the end becomes U+FFFD). No byte-order mark is sniffed or
  // removed. Owner's thread only.
  std::string decode(std::span<const std::uint8_t> bytes);

 private:
  explicit Converter(UConverter* handle) : handle_(handle) {}
  UConverter* handle_;
};

}  // namespace quillarden::platform::icu
