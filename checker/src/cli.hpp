// The command line of quillarden-probe: its options, their value rules and the
// help, version and usage-error screens.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillarden::checker {

inline constexpr const char* kProgramName = "quillarden-probe";
inline constexpr const char* kProgramVersion = "0.1.0-dev";

// The options of one run; main owns it for the life of the process.
struct Args {
  std::vector<std::string> urls;     // positional addresses, unchanged, in order
  std::optional<std::string> input;  // list file path, any bytes; "-" is standard input
  bool json = false;
  bool ndjson = false;
  bool quiet = false;
  std::uint64_t listen = 10;   // seconds, 1 to 600
  std::uint64_t timeout = 30;  // seconds, 1 to 3600
  std::uint64_t jobs = 4;      // 1 to 64
  double silence_db = -50.0;   // dBFS

  bool operator==(const Args&) const = default;
};

enum class CliStopKind : std::uint8_t { Help, Version, UsageError };

// Why parsing gave no options: a screen to show and the status to exit with.
struct CliStop {
  CliStopKind kind;
  std::string program;  // names the program in usage lines
  std::string error;    // what was wrong, for UsageError

  // 0 for help and version, 3 for a usage error.
  int exit_status() const { return kind == CliStopKind::UsageError ? 3 : 0; }
  // The descriptor the screen belongs on: 1 for help and version, else 2.
  int fd() const { return kind == CliStopKind::UsageError ? 2 : 1; }
  // The whole screen, with terminal colours when `colour` is set. Pure.
  std::string render(bool colour) const;
  // Writes the screen to its descriptor, coloured on a terminal; write errors
  // are ignored. Main thread.
  void print() const;
};

// Parses the process's arguments (argv[0] is the program's path). Fails with
// the help or version screen, or a usage error: unknown options, missing or
// malformed values, values out of range, an option given twice, two of
// --json, --ndjson and --quiet, or a positional address that is not UTF-8.
// Pure.
std::expected<Args, CliStop> parse_command_line(std::span<const std::string> argv);

}  // namespace quillarden::checker
