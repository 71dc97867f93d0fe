/*
 * Turns the argument strings into Args, or into a CliStop that holds the screen to show instead.
 * Parser walks the arguments once: long_option and short_cluster split the two spellings into an
 * option and an attached value, and both hand over to occurrence, which applies the rules common
 * to all options and stores the result through set_flag or set_value. The kOptions table drives
 * the lookup, the messages and the help screen alike. The index into the arguments is passed by
 * reference, because an option may take the next argument as its value.
 */
#include "cli.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "terminal.hpp"
#include "quillarden/utf8.hpp"

namespace quillarden::checker {

namespace {

constexpr std::string_view kAbout = "Check internet radio stations: on air or not, their format, and what is playing";
constexpr std::string_view kAfterHelp =
    "Exit status: 0 up, 1 degraded, 2 down (the worst station counts), 3 the check could not run.";
constexpr std::string_view kUrlsName = "[URLS]...";
constexpr std::string_view kUrlsHelp = "Station addresses: a stream, a PLS or M3U playlist, or HLS";

// Ties a row of kOptions to the code that acts on it. A new option needs a row there and a branch
// in set_flag or set_value; without the branch it would be accepted and change nothing.
enum class Id : std::uint8_t { Input, Json, Ndjson, Quiet, Listen, Timeout, Jobs, SilenceDb, Help, Version };

struct OptionSpec {
  Id id;
  char short_name;  // '\0' for none
  std::string_view long_name;
  std::string_view value_name;  // empty for a flag
  std::string_view help;
  // Only text for the help screen. The value that takes effect is the member initializer in Args,
  // so the two have to be changed together.
  std::string_view default_shown;  // empty for none

  bool takes_value() const { return !value_name.empty(); }
};

// In the order of the help screen.
constexpr std::array<OptionSpec, 10> kOptions{{
    {Id::Input, 'i', "input", "FILE",
     "Read addresses from a file, one per line (\"-\" for standard input; blank lines and lines starting with # "
     "are skipped)",
     ""},
    {Id::Json, '\0', "json", "", "JSON: one object, or an array when checking several stations", ""},
    {Id::Ndjson, '\0', "ndjson", "", "One JSON object per line, printed as each check finishes", ""},
    {Id::Quiet, 'q', "quiet", "", "One line per station", ""},
    {Id::Listen, 'l', "listen", "SECS", "Seconds to listen once the audio starts", "10"},
    {Id::Timeout, 't', "timeout", "SECS", "Most seconds a station may take, start to finish", "30"},
    {Id::Jobs, 'j', "jobs", "N", "Stations checked at the same time", "4"},
    {Id::SilenceDb, '\0', "silence-db", "DBFS", "Sound below this level counts as silence", "-50"},
    {Id::Help, 'h', "help", "", "Print help", ""},
    {Id::Version, 'V', "version", "", "Print version", ""},
}};

// The output modes exclude one another.
constexpr std::array<Id, 3> kExclusiveModes{Id::Json, Id::Ndjson, Id::Quiet};

const OptionSpec* find_long(std::string_view name) {
  for (const auto& o : kOptions)
    if (o.long_name == name) return &o;
  return nullptr;
}

// Options without a short name hold '\0' there, and the extra test keeps them from matching a zero
// byte.
const OptionSpec* find_short(char c) {
  for (const auto& o : kOptions)
    if (o.short_name != '\0' && o.short_name == c) return &o;
  return nullptr;
}

// How messages name an option: its long form, with its value name.
std::string option_display(const OptionSpec& o) {
  if (!o.takes_value()) return fmt::format("--{}", o.long_name);
  return fmt::format("--{} <{}>", o.long_name, o.value_name);
}

// Levenshtein distance with a single row kept: before pass i, row[j] is the cost of turning the
// first i - 1 characters of a into the first j of b. Turning "jsn" into "json" costs 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // row[j] is about to be overwritten, but its old value is the diagonal neighbour of the next
      // column, so it is saved first.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The closest long option to a mistyped one, when it is close enough to be
// what the user meant.
const OptionSpec* similar_long(std::string_view name) {
  const OptionSpec* best = nullptr;
  // Starting at 3 with a strict comparison allows at most two edits, and a tie keeps the earlier
  // row. "job" first finds json at distance 2, then jobs at 1, which wins; "time" is three edits
  // from timeout and gets no tip.
  std::size_t best_distance = 3;
  for (const auto& o : kOptions) {
    const std::size_t d = edit_distance(name, o.long_name);
    if (d < best_distance) {
      best = &o;
      best_distance = d;
    }
  }
  return best;
}

// One or more decimal digits, optionally after "+"; nothing else, so no sign,
// blanks, fractions, octal or hex, and nothing beyond 64 bits.
std::expected<std::uint64_t, std::string_view> parse_whole_number(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum below never wraps: value * 10 + d fits exactly when
    // value is at most (UINT64_MAX - d) / 10, rounded down.
    if (value > (UINT64_MAX - d) / 10) return std::unexpected("number too large to fit in target type");
    value = value * 10 + d;
  }
  return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The range comparison also fails on different lengths, so "in" does not pass for "inf".
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Decimal notation with optional sign, fraction and exponent, or inf,
// infinity and nan in any case; hex floats and blanks are refused.
std::optional<double> parse_float(std::string_view text) {
  // The sign is removed only for the checks and the named values. For ordinary numbers strtod
  // reads the sign again from the full text.
  std::string_view rest = text;
  bool negative = false;
  if (rest.starts_with('+') || rest.starts_with('-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (equals_ignoring_case(rest, "nan")) return negative ? -std::numeric_limits<double>::quiet_NaN()
                                                         : std::numeric_limits<double>::quiet_NaN();
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < rest.size() && is_digit(rest[i])) ++i, ++mantissa_digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++mantissa_digits;
  }
  // Digits may stand on either side of the point, so "1." and ".5" pass, while "." and a lone sign
  // do not.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++exponent_digits;
    // "1e" has to be refused here, since strtod would quietly read it as 1 and leave the "e"
    // behind.
    if (exponent_digits == 0) return std::nullopt;
  }
  // Anything left over refuses the text. "0x10" stops at the "x", although strtod alone would read
  // it as hexadecimal 16.
  if (i != rest.size()) return std::nullopt;
  // The grammar above is a subset of what strtod reads, and the program never
  // changes its numeric locale from "C".
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

// A value of --silence-db may begin with "-" when it is a number.
bool looks_like_value(const OptionSpec& o, std::string_view next) {
  // A lone "-" counts as a value because it stands for standard input. Other text with a leading
  // dash is taken for an option, so "--listen -5" reports a missing value, while "--silence-db
  // -45" is accepted.
  if (next == "-" || !next.starts_with('-')) return true;
  return o.id == Id::SilenceDb && parse_float(next).has_value();
}

std::string usage_line(const std::string& program, bool colour) {
  const std::string heading = colour ? "\x1b[1m\x1b[4mUsage:\x1b[0m" : "Usage:";
  const std::string name = colour ? fmt::format("\x1b[1m{}\x1b[0m", program) : program;
  return fmt::format("{} {} [OPTIONS] [URLS]...\n", heading, name);
}

std::string help_screen(const std::string& program, bool colour) {
  auto heading = [&](std::string_view h) {
    return colour ? fmt::format("\x1b[1m\x1b[4m{}\x1b[0m", h) : std::string(h);
  };
  auto bold = [&](std::string_view s) { return colour ? fmt::format("\x1b[1m{}\x1b[0m", s) : std::string(s); };

  std::vector<std::string> names;
  std::size_t width = 0;
  for (const auto& o : kOptions) {
    std::string n = o.short_name != '\0' ? fmt::format("-{}, ", o.short_name) : std::string("    ");
    n += fmt::format("--{}", o.long_name);
    // Widths are counted on the plain text, since colour codes take up no columns. The 3 covers
    // the space and angle brackets around a value name: "    --silence-db" is 16 wide, and "
    // <DBFS>" makes it 23.
    width = std::max(width, n.size() + (o.takes_value() ? o.value_name.size() + 3 : 0));
    names.push_back(std::move(n));
  }

  std::string out = fmt::format("{}\n\n{}\n{}\n  {}  {}\n\n{}\n", kAbout, usage_line(program, colour),
                                heading("Arguments:"), bold(kUrlsName), kUrlsHelp, heading("Options:"));
  for (std::size_t k = 0; k < kOptions.size(); ++k) {
    const auto& o = kOptions[k];
    std::string shown = bold(names[k]);
    std::size_t len = names[k].size();
    if (o.takes_value()) {
      shown += fmt::format(" <{}>", o.value_name);
      len += o.value_name.size() + 3;
    }
    std::string help(o.help);
    if (!o.default_shown.empty()) help += fmt::format(" [default: {}]", o.default_shown);
    // width is the largest len of all rows, so the padding cannot go below zero. "-t, --timeout
    // <SECS>" is 20 wide and gets three more blanks when the widest row has 23.
    out += fmt::format("  {}{}  {}\n", shown, std::string(width - len, ' '), help);
  }
  out += fmt::format("\n{}\n", kAfterHelp);
  return out;
}

CliStop usage_error(const std::string& program, std::string message) {
  return CliStop{CliStopKind::UsageError, program, std::move(message)};
}

// Arguments may hold any bytes, so they are made valid UTF-8 before they go into a message.
std::string quoted(std::string_view bytes) {
  std::string out = "'";  // appended, not `literal + string`: GCC 12 warns on that wrongly
  out += utf8_lossy(bytes);
  out += '\'';
  return out;
}

// Serves a single parse, because args_ and order_ gather state that is not reset. Methods
// returning an optional CliStop use nullopt for "carry on"; the first stop ends the parse.
class Parser {
 public:
  explicit Parser(std::string program) : program_(std::move(program)) {}

  std::expected<Args, CliStop> parse(std::span<const std::string> argv) {
    bool positionals_only = false;
    // Starts at 1 because argv[0] is the program's path. The index also moves inside occurrence
    // when an option takes the following argument, so that a value is not read again as an
    // address.
    for (std::size_t i = 1; i < argv.size(); ++i) {
      const std::string& arg = argv[i];
      if (positionals_only || arg == "-" || !arg.starts_with('-')) {
        if (!is_valid_utf8(arg)) return fail("invalid UTF-8 was detected in one or more arguments");
        args_.urls.push_back(arg);
        continue;
      }
      if (arg == "--") {
        // From here on everything is an address, even "--json", which allows addresses that begin
        // with a dash.
        positionals_only = true;
        continue;
      }
      std::optional<CliStop> stop =
          arg.starts_with("--") ? long_option(arg, argv, i) : short_cluster(arg, argv, i);
      if (stop) return std::unexpected(std::move(*stop));
    }
    // Runs after the whole line is read, so a help request or a malformed option anywhere is
    // answered before a clash of modes. The later option is named first: "--json --quiet"
    // complains that '--quiet' cannot be used with '--json'.
    for (std::size_t a = 0; a < order_.size(); ++a)
      for (std::size_t b = a + 1; b < order_.size(); ++b)
        if (is_mode(order_[a]->id) && is_mode(order_[b]->id))
          return fail(fmt::format("the argument '{}' cannot be used with '{}'", option_display(*order_[b]),
                                  option_display(*order_[a])));
    return args_;
  }

 private:
  static bool is_mode(Id id) { return std::ranges::find(kExclusiveModes, id) != kExclusiveModes.end(); }

  std::unexpected<CliStop> fail(std::string message) const {
    return std::unexpected(usage_error(program_, std::move(message)));
  }

  std::optional<CliStop> long_option(const std::string& arg, std::span<const std::string> argv, std::size_t& i) {
    const std::string_view body = std::string_view(arg).substr(2);
    const std::size_t eq = body.find('=');
    // Without "=" eq is npos, and substr then takes the whole body. Names must match in full;
    // abbreviations are not expanded.
    const std::string_view name = body.substr(0, eq);
    const OptionSpec* o = find_long(name);
    if (o == nullptr) {
      // eq counts from behind the two dashes, so eq + 2 cuts arg just before the "=" and leaves
      // the value out of the message.
      std::string message = fmt::format("unexpected argument {} found", quoted(arg.substr(0, eq == std::string_view::npos ? arg.size() : eq + 2)));
      if (const OptionSpec* similar = similar_long(name))
        message += fmt::format("\n\n  tip: a similar argument exists: '--{}'", similar->long_name);
      return usage_error(program_, std::move(message));
    }
    std::optional<std::string> attached;
    // "--listen=" attaches an empty value, which differs from none: it is refused as an invalid
    // number, and the next argument is not taken in its place.
    if (eq != std::string_view::npos) attached = std::string(body.substr(eq + 1));
    return occurrence(*o, std::move(attached), argv, i);
  }

  std::optional<CliStop> short_cluster(const std::string& arg, std::span<const std::string> argv, std::size_t& i) {
    // Flags can be joined, and an option with a value takes the rest of the cluster: "-ql5" is
    // "-q" followed by "-l 5", and "-l=5" means the same as "-l5".
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const OptionSpec* o = find_short(arg[k]);
      if (o == nullptr) {
        // An unknown ASCII letter is shown alone. From a non-ASCII byte on, the rest of the
        // argument is shown, so that a multi-byte character is not cut apart.
        const std::size_t len = static_cast<unsigned char>(arg[k]) < 0x80 ? 1 : arg.size() - k;
        return usage_error(program_,
                           fmt::format("unexpected argument {} found", quoted(fmt::format("-{}", arg.substr(k, len)))));
      }
      std::optional<std::string> attached;
      if (o->takes_value() && k + 1 < arg.size()) {
        std::string_view rest = std::string_view(arg).substr(k + 1);
        if (rest.starts_with('=')) rest.remove_prefix(1);
        attached = std::string(rest);
      } else if (!o->takes_value() && k + 1 < arg.size() && arg[k + 1] == '=') {
        // A flag takes no value, but "-q=x" is still split here so that occurrence can refuse it
        // with the value in its message.
        attached = arg.substr(k + 2);
      }
      const bool rest_used = attached.has_value();
      if (auto stop = occurrence(*o, std::move(attached), argv, i)) return stop;
      // The remaining characters were the value and must not be read as further options.
      if (rest_used) break;
    }
    return std::nullopt;
  }

  // One occurrence of an option, with its value when one was attached.
  std::optional<CliStop> occurrence(const OptionSpec& o, std::optional<std::string> attached,
                                    std::span<const std::string> argv, std::size_t& i) {
    if (!o.takes_value() && attached)
      return usage_error(program_, fmt::format("unexpected value {} for '{}' found; no more were expected",
                                               quoted(*attached), option_display(o)));
    // Help and version end the parse at once, so faults further along the line go unreported:
    // "--help --bogus" shows the help, "--bogus --help" the error.
    if (o.id == Id::Help) return CliStop{CliStopKind::Help, program_, {}};
    if (o.id == Id::Version) return CliStop{CliStopKind::Version, program_, {}};
    // Specs are compared by address, which works because each one points into kOptions. "-l 5
    // --listen 6" therefore counts as the same option given twice.
    if (std::ranges::find(order_, &o) != order_.end())
      return usage_error(program_, fmt::format("the argument '{}' cannot be used multiple times", option_display(o)));
    order_.push_back(&o);
    if (!o.takes_value()) {
      set_flag(o.id);
      return std::nullopt;
    }
    if (attached) return set_value(o, *attached);
    // ++i moves the index of the loop in parse past the value taken here.
    if (i + 1 < argv.size() && looks_like_value(o, argv[i + 1])) return set_value(o, argv[++i]);
    return usage_error(program_, fmt::format("a value is required for '{}' but none was supplied", option_display(o)));
  }

  // Help and version never get this far, because occurrence returns before calling it.
  void set_flag(Id id) {
    if (id == Id::Json) args_.json = true;
    if (id == Id::Ndjson) args_.ndjson = true;
    if (id == Id::Quiet) args_.quiet = true;
  }

  std::optional<CliStop> set_value(const OptionSpec& o, const std::string& value) {
    auto invalid = [&](std::string_view why) {
      return usage_error(program_, fmt::format("invalid value {} for '{}': {}", quoted(value), option_display(o), why));
    };
    switch (o.id) {
      case Id::Input:
        if (value.empty()) return invalid("a file path must not be empty");
        args_.input = value;
        return std::nullopt;
      case Id::SilenceDb: {
        const auto number = parse_float(value);
        if (!number) return invalid("invalid float literal");
        args_.silence_db = *number;
        return std::nullopt;
      }
      case Id::Listen:
      case Id::Timeout:
      case Id::Jobs: {
        const auto number = parse_whole_number(value);
        if (!number) return invalid(number.error());
        // "--jobs 65" fails with: invalid value '65' for '--jobs <N>': 65 is not in 1..=64.
        const std::uint64_t high = o.id == Id::Listen ? 600 : o.id == Id::Timeout ? 3600 : 64;
        if (*number < 1 || *number > high) return invalid(fmt::format("{} is not in 1..={}", *number, high));
        (o.id == Id::Listen ? args_.listen : o.id == Id::Timeout ? args_.timeout : args_.jobs) = *number;
        return std::nullopt;
      }
      // Not reached by flags, since occurrence calls set_value only for options that take a value.
      default:
        return std::nullopt;
    }
  }

  std::string program_;
  Args args_;
  std::vector<const OptionSpec*> order_;  // options given, in order
};

std::string program_name(std::span<const std::string> argv) {
  // An empty argument list is possible, so argv[0] is read only after this test.
  if (argv.empty()) return kProgramName;
  std::string_view path = argv[0];
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // A path of "/" keeps its one slash in the loop above, loses it as the directory part, and ends
  // up here with the fixed name.
  if (path.empty()) return kProgramName;
  return utf8_lossy(path);
}

}  // namespace

std::string CliStop::render(bool colour) const {
  switch (kind) {
    case CliStopKind::Help:
      return help_screen(program, colour);
    case CliStopKind::Version:
      // Uses the fixed name, not the one the program was started under, so the version line stays
      // the same if the binary is renamed.
      return fmt::format("{} {}\n", kProgramName, kProgramVersion);
    case CliStopKind::UsageError:
      break;
  }
  const std::string label = colour ? "\x1b[1;31merror:\x1b[0m" : "error:";
  const std::string help = colour ? "\x1b[1m'--help'\x1b[0m" : "'--help'";
  return fmt::format("{} {}\n\n{}\nFor more information, try {}.\n", label, error, usage_line(program, colour), help);
}

void CliStop::print() const {
  // Colour is decided for the descriptor that is written to, so redirecting standard output does
  // not affect how an error looks on standard error.
  const std::string text = render(colour_wanted(fd()));
  std::FILE* stream = fd() == 1 ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::expected<Args, CliStop> parse_command_line(std::span<const std::string> argv) {
  return Parser(program_name(argv)).parse(argv);
}

}  // namespace quillarden::checker
