// ICU's legacy character-set detector (ucsdet), as a move-only handle.
#pragma once

#include <unicode/ucsdet.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quillarden::platform::icu {

// One guess of the detector: ICU's charset name and its confidence, 0 to 100.
struct CharsetCandidate {
  std::string name;  // "ISO-8859-1", "windows-1251", "Shift_JIS", ...
  std::int32_t confidence = 0;
};

class CharsetDetector {
 public:
  // Fails with ICU's error text when the detector cannot be opened.
  static std::expected<CharsetDetector, std::string> create();

  CharsetDetector(CharsetDetector&& other) noexcept;
  CharsetDetector& operator=(CharsetDetector&& other) noexcept;
  CharsetDetector(const CharsetDetector&) = delete;
  CharsetDetector& operator=(const CharsetDetector&) = delete;
  ~CharsetDetector();

  // Every candidate ICU finds for `text`, most confident first; empty when
  // ICU finds none or fails. ICU reads the whole text on every call (it has
  // no incremental input): callers keep and bound the text themselves.
  // Owner's thread only.
  std::vector<CharsetCandidate> detect_all(std::span<const std::uint8_t> text);

 private:
  explicit CharsetDetector(UCharsetDetector* handle) : handle_(handle) {}
  UCharsetDetector* handle_;
};

}  // namespace quillarden::platform::icu
