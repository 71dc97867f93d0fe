/*
 * Runs ICU's charset detection over a complete text and copies the guesses out. Each object owns
 * one handle, which a move hands over, leaving null behind. A moved-from object may only be
 * destroyed or assigned to, since detect_all needs the handle.
 */
#include "platform/icu/charset_detector.hpp"

#include <climits>
#include <utility>

#include "platform/icu/icu_error.hpp"

namespace quillarden::platform::icu {

std::expected<CharsetDetector, std::string> CharsetDetector::create() {
  UErrorCode status = U_ZERO_ERROR;
  UCharsetDetector* handle = ucsdet_open(&status);
  if (U_FAILURE(status)) {
    if (handle != nullptr) ucsdet_close(handle);
    return std::unexpected(icu_error_text(status));
  }
  return CharsetDetector(handle);
}

CharsetDetector::CharsetDetector(CharsetDetector&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

CharsetDetector& CharsetDetector::operator=(CharsetDetector&& other) noexcept {
  if (this != &other) {
    // The old detector is closed first, or it would leak; the self-check keeps an object from
    // closing the handle it is about to keep.
    if (handle_ != nullptr) ucsdet_close(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

CharsetDetector::~CharsetDetector() {
  if (handle_ != nullptr) ucsdet_close(handle_);
}

std::vector<CharsetCandidate> CharsetDetector::detect_all(std::span<const std::uint8_t> text) {
  std::vector<CharsetCandidate> out;
  if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) return out;
  UErrorCode status = U_ZERO_ERROR;
  // ICU calls do nothing when the status already holds a failure, so the one check after detectAll
  // covers both.
  ucsdet_setText(handle_, reinterpret_cast<const char*>(text.data()), static_cast<std::int32_t>(text.size()), &status);
  std::int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(handle_, &count, &status);
  if (U_FAILURE(status) || matches == nullptr) return out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    // A fresh status for each match, so that one unreadable match is skipped without losing the
    // rest.
    UErrorCode each = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &each);
    const std::int32_t confidence = ucsdet_getConfidence(matches[i], &each);
    if (U_SUCCESS(each) && name != nullptr) out.push_back({name, confidence});
  }
  return out;
}

}  // namespace quillarden::platform::icu
