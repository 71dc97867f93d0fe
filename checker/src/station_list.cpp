/*
 * Collects the addresses of a run: it copies the positional ones and then, if --input is given,
 * reads that source whole and appends the lines that survive cleaning. Bytes pass through
 * read_to_end(), split_lines() and clean_address_line() in that order. The trimming helpers decode
 * without checking, so the text has to be valid UTF-8 before it reaches them: standard input is
 * refused otherwise, while file content is repaired first. Failures travel back as values.
 */
#include "station_list.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "quillarden/utf8.hpp"

namespace quillarden::checker {

namespace {

// A list larger than this is no list of stations (`--input /dev/zero`): it is
// refused before it can take the memory of the machine.
constexpr std::size_t kMaxListBytes = 16 * 1024 * 1024;

// The operating system's text for an error number, as the user sees it.
std::string os_error_text(int number) { return fmt::format("{} (os error {})", std::strerror(number), number); }

// The whole content of `fd` up to its end, or the reason it cannot be had:
// a failed read, or more than kMaxListBytes.
std::expected<std::string, std::string> read_to_end(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the call before any byte arrives; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) return out;
    // out.size() stays within the limit, so the subtraction cannot wrap. A list of exactly 16 MiB
    // passes, one byte more fails.
    if (static_cast<std::size_t>(n) > kMaxListBytes - out.size())
      return std::unexpected(fmt::format("the list is larger than {} MiB", kMaxListBytes / (1024 * 1024)));
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<std::string, std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // read_to_end() has already turned errno into text, so close() cannot change the reported
  // reason.
  auto content = read_to_end(fd);
  ::close(fd);
  return content;
}

// The code points with Unicode's White_Space property. U+FEFF is not among them, so trimming does
// not remove it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Judges by the lead byte alone: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3. A stray continuation
// byte would count as 2, hence the need for well-formed input.
std::size_t lead_length(unsigned char b) { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// The code point of a well-formed sequence.
char32_t code_point(std::string_view seq) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(seq[i])); };
  switch (seq.size()) {
    case 1:
      return b(0);
    case 2:
      // For the bytes C2 A0 this is (0x02 << 6) | 0x20 = 0xA0, the no-break space.
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = std::min(lead_length(static_cast<unsigned char>(s.front())), s.size());
    if (!is_white_space(code_point(s.substr(0, n)))) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte: for a final U+3000, bytes E3
    // 80 80, start moves back by two and all three bytes go.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(code_point(s.substr(start)))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

void append_cleaned(std::vector<std::string>& stations, std::string_view text) {
  for (const std::string_view line : split_lines(text))
    if (auto address = clean_address_line(line)) stations.push_back(std::move(*address));
}

}  // namespace

std::string StationListError::message() const {
  return fmt::format("{}: can't read {}: {}\n", kProgramName, utf8_lossy(source), reason);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Without a line feed the carriage return stays: "a\r\nb\r" gives "a" and "b\r".
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::optional<std::string> clean_address_line(std::string_view line) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  line = trim_white_space(line);
  // Tested after trimming, so an indented "#" also starts a comment.
  if (line.empty() || line.front() == '#') return std::nullopt;
  return std::string(line);
}

std::expected<std::vector<std::string>, StationListError> build_station_list(const Args& args, int stdin_fd) {
  // Positional addresses are taken as they are, neither trimmed nor tested for "#".
  std::vector<std::string> stations = args.urls;
  if (!args.input) return stations;
  const std::string& source = *args.input;
  if (source == "-") {
    auto content = read_to_end(stdin_fd);
    if (!content) return std::unexpected(StationListError{source, std::move(content.error())});
    // Comment lines are checked too, so one bad byte anywhere refuses the whole stream.
    for (const std::string_view line : split_lines(*content))
      if (!is_valid_utf8(line)) return std::unexpected(StationListError{source, "stream did not contain valid UTF-8"});
    append_cleaned(stations, *content);
  } else {
    auto content = read_file(source);
    if (!content) return std::unexpected(StationListError{source, std::move(content.error())});
    // append_cleaned() stores owned strings, so no view into the decoded text outlives this call.
    append_cleaned(stations, utf8_lossy(*content));
  }
  return stations;
}

}  // namespace quillarden::checker
