/*
 * Filters messages by level and module and writes those that pass to a file descriptor, one line
 * each. The free functions go through the installed logger, or through a default one on descriptor
 * 2 until there is one. The first install wins and the pointer stays put afterwards, so finding
 * the logger takes an atomic load and no lock; the mutex covers only the writing.
 */
#include "quillarden/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace quillarden::log {

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // ASCII letters only, so the result does not depend on the process locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool passes(Threshold threshold, Level level) {
  // Relies on both enums counting on one scale, where a larger number means more detail.
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(threshold);
}

// One lock for every destination: a line is written with as many write calls
// as the descriptor needs, and no other line may slip between them.
std::mutex& line_mutex() {
  static std::mutex m;
  return m;
}

void write_all(int fd, std::string_view bytes) {
  std::lock_guard lock(line_mutex());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Any other failure drops the rest of the line, as the log has nowhere to report it; a short
    // write goes round again with what is left.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Never freed: threads may log while the process exits.
const Logger* default_logger() {
  static const Logger* logger = new Logger(Filter::parse(kDefaultFilter), Style::Auto, 2);
  return logger;
}

std::atomic<const Logger*> installed{nullptr};

const Logger& current() {
  // Acquire pairs with the release in install: a thread that sees the pointer also sees the
  // finished Logger behind it.
  const Logger* l = installed.load(std::memory_order_acquire);
  return l ? *l : *default_logger();
}

}  // namespace

std::optional<Threshold> parse_threshold(std::string_view word) {
  static constexpr std::pair<std::string_view, Threshold> kWords[] = {
      {"off", Threshold::Off},     {"error", Threshold::Error}, {"warn", Threshold::Warn},
      {"info", Threshold::Info},   {"debug", Threshold::Debug}, {"trace", Threshold::Trace},
  };
  for (const auto& [name, threshold] : kWords)
    if (equals_ignoring_case(word, name)) return threshold;
  return std::nullopt;
}

// Directives are separated by commas: "warn, net=debug" sets the default to warn and the module
// net to debug. One that cannot be read changes nothing and is handed back through `unreadable`,
// when given; empty ones are passed over.
Filter Filter::parse(std::string_view text, std::vector<std::string>* unreadable) {
  Filter filter;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view directive = trim_blanks(text.substr(0, comma));
    if (!directive.empty()) {
      const std::size_t eq = directive.find('=');
      bool read = false;
      if (eq == std::string_view::npos) {
        if (auto threshold = parse_threshold(directive)) {
          filter.default_ = *threshold;
          read = true;
        }
      } else {
        const std::string_view module = trim_blanks(directive.substr(0, eq));
        const auto threshold = parse_threshold(trim_blanks(directive.substr(eq + 1)));
        if (!module.empty() && threshold) {
          // The last directive for a module wins: "net=info,net=debug" leaves only debug.
          std::erase_if(filter.modules_, [&](const auto& m) { return m.first == module; });
          filter.modules_.emplace_back(std::string(module), *threshold);
          read = true;
        }
      }
      if (!read && unreadable) unreadable->emplace_back(directive);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Longest name first, because enabled() stops at its first match: with "net=warn,net::tls=trace"
  // the target "net::tls" must meet its own entry before the one for "net".
  std::ranges::stable_sort(filter.modules_, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& [module, threshold] : modules_) {
    if (!target.starts_with(module)) continue;
    const std::string_view rest = target.substr(module.size());
    // A module covers whole path segments: "net" matches "net" and "net::tls" but not "network".
    if (rest.empty() || rest.starts_with("::")) return passes(threshold, level);
  }
  return passes(default_, level);
}

Style parse_style(const char* value) {
  if (value == nullptr) return Style::Auto;
  const std::string_view v(value);
  if (v == "always") return Style::Always;
  if (v == "never") return Style::Never;
  return Style::Auto;
}

void Logger::write(Level level, std::string_view target, std::string_view message) const {
  if (enabled(level, target)) write_line(message);
}

void Logger::write_line(std::string_view message) const {
  // Text and newline are joined first so that a single write_all, under one lock, carries the
  // line; two calls would let another thread's line in between.
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message);
  line.push_back('\n');
  write_all(fd_, line);
}

void install(std::string_view filter_text, Style style, int fd) {
  std::vector<std::string> unreadable;
  auto* logger = new Logger(Filter::parse(filter_text, &unreadable), style, fd);
  const Logger* expected = nullptr;
  // Succeeds only while nothing is installed. A later call deletes its own logger, which no other
  // thread has seen, and reports none of its directives.
  if (!installed.compare_exchange_strong(expected, logger, std::memory_order_acq_rel)) {
    delete logger;
    return;
  }
  // write_line skips the filter, so these warnings appear even when the filter is "off".
  for (const auto& directive : unreadable)
    logger->write_line("warning: the log filter directive \"" + directive + "\" cannot be read and is skipped");
}

bool enabled(Level level, std::string_view target) { return current().enabled(level, target); }

void write(Level level, std::string_view target, std::string_view message) {
  current().write(level, target, message);
}

}  // namespace quillarden::log
