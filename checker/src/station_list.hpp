// The list of stations of one run: the positional addresses as given, then the
// cleaned lines of the list file or of standard input.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"

namespace quillarden::checker {

// Why the list could not be read.
struct StationListError {
  std::string source;  // the --input value as given, "-" for standard input
  std::string reason;  // the I/O error's text

  // "quillarden-probe: can't read {}: {}\n".
  std::string message() const;
};

// The lines of a text: each ends at a line feed, which is removed with a
// carriage return just before it; a last line without a line feed counts, and
// no empty line follows a final line feed. Pure.
std::vector<std::string_view> split_lines(std::string_view text);

// A list line as an address: leading U+FEFF marks removed, then Unicode white
// space trimmed from both ends; nothing for an empty line or a "#" comment.
// `line` must be valid UTF-8. Pure.
std::optional<std::string> clean_address_line(std::string_view line);

// The stations to check, in order. A list file is decoded as UTF-8 with
// invalid sequences replaced; standard input (read from `stdin_fd` up to its
// end) must be valid UTF-8. Fails when the list cannot be opened or read, or
// is larger than 16 MiB.
// Main thread.
std::expected<std::vector<std::string>, StationListError> build_station_list(const Args& args, int stdin_fd = 0);

}  // namespace quillarden::checker
