// The process-wide logger: records with a level and a module-path target,
// filtered per module, written as whole lines to standard error. The library
// logs through it; the program configures it once at start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillarden::log {

// Most severe first; a filter level lets a record through when the record is
// at least as severe.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// What a filter grants a target: nothing, or records up to a level.
enum class Threshold : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "error", "warn", "info", "debug", "trace" and "off", in any letter case.
// Returns nothing for any other word.
std::optional<Threshold> parse_threshold(std::string_view word);

// A comma-separated list of directives, each a level alone (the default for
// every target) or "module::path=level". A target takes the level of the
// longest module path that equals it or is a "::"-prefix of it, else the
// default, which is error unless a bare level sets another.
class Filter {
 public:
  // Never fails: each directive it cannot read is skipped and its text added
  // to `unreadable` (when given), so the caller can warn about it.
  static Filter parse(std::string_view text, std::vector<std::string>* unreadable = nullptr);

  // Pure; any thread.
  bool enabled(Level level, std::string_view target) const;

 private:
  Threshold default_ = Threshold::Error;
  std::vector<std::pair<std::string, Threshold>> modules_;  // longest path first
};

// When the environment gives no filter.
inline constexpr std::string_view kDefaultFilter = "error,quillarden=warn";

// Whether log output may be styled. The record layout carries no styling, so
// the choice never changes a line's text.
enum class Style : std::uint8_t { Auto, Always, Never };

// "always" and "never", exactly in lower case; anything else, or no value
// (nullptr), is automatic.
Style parse_style(const char* value);

// One destination with its filter. Immutable once built, so any thread may use
// it; lines of different threads never interleave.
class Logger {
 public:
  Logger(Filter filter, Style style, int fd) : filter_(std::move(filter)), style_(style), fd_(fd) {}

  bool enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }
  Style style() const { return style_; }

  // Writes `message` and a line feed as one whole line when the filter lets
  // the record through. Write errors are ignored: logging never fails a run.
  void write(Level level, std::string_view target, std::string_view message) const;

  // Writes a line whatever the filter says (the facility's own warnings).
  void write_line(std::string_view message) const;

 private:
  Filter filter_;
  Style style_;
  int fd_;
};

// Builds the process-wide logger from a filter text, warns on `fd` about each
// directive it cannot read, and installs it. Call once on the main thread
// before any other thread starts; later calls change nothing. Until then the
// default filter applies, on standard error.
void install(std::string_view filter_text, Style style, int fd = 2);

// Any thread: whether a record would be written.
bool enabled(Level level, std::string_view target);

// Any thread: writes `message` and a line feed as one whole line when the
// filter lets it through. Write errors are ignored.
void write(Level level, std::string_view target, std::string_view message);

// Builds the message only when the record would be written.
template <class MakeMessage>
void write_lazy(Level level, std::string_view target, MakeMessage&& make_message) {
  if (enabled(level, target)) write(level, target, std::forward<MakeMessage>(make_message)());
}

}  // namespace quillarden::log
