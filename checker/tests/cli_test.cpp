/*
 * Hands argument vectors to parse_command_line and checks what comes back: the filled-in options,
 * or a stop that carries a kind, an exit status, a file descriptor and a printable text. Accepted
 * vectors are compared as whole Args values, so a change to an option the row does not mention is
 * noticed as well. Usage errors are matched on part of their text, while the help, version and one
 * complete error screen are compared character for character.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace quillarden::checker;

namespace {

// Puts a program path in front, as in a real argument vector, so the rows list only what follows
// it. The last component of this path is the name shown in the usage lines.
std::expected<Args, CliStop> parse(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "/usr/local/bin/quillarden-probe");
  return parse_command_line(rest);
}

// Starts from the default options, so a row spells out only the fields its arguments change.
Args with(std::function<void(Args&)> change) {
  Args a;
  change(a);
  return a;
}

}  // namespace

TEST(CommandLine, AcceptedArgumentVectorsGiveTheirOptions) {
  struct Case {
    // Without the program name, which parse adds.
    std::vector<std::string> argv;
    Args expected;
  };
  // Numbers are decimal with an optional plus sign: "010" is 10, not octal 8. "-l=7" drops the
  // equals sign, and "-ql5" is the flag q followed by l with the value 5. "-.5E+1" is -0.5 times
  // 10, so -5. A negative number after --silence-db is a value, not an option. A lone "-" is an
  // address, and so is everything after "--". The byte \xff is accepted in a file name, though not
  // in an address.
  const std::vector<Case> cases = {
      {{}, Args{}},
      {{"http://a/", "", "#not-a-comment", " spaced "},
       with([](Args& a) { a.urls = {"http://a/", "", "#not-a-comment", " spaced "}; })},
      {{"--listen", "1"}, with([](Args& a) { a.listen = 1; })},
      {{"-l", "600"}, with([](Args& a) { a.listen = 600; })},
      {{"--listen", "+5"}, with([](Args& a) { a.listen = 5; })},
      {{"--listen=010"}, with([](Args& a) { a.listen = 10; })},
      {{"-l7"}, with([](Args& a) { a.listen = 7; })},
      {{"-l=7"}, with([](Args& a) { a.listen = 7; })},
      {{"--timeout", "3600", "-j", "64"}, with([](Args& a) { a.timeout = 3600, a.jobs = 64; })},
      {{"--silence-db", "-60"}, with([](Args& a) { a.silence_db = -60; })},
      {{"--silence-db=-60"}, with([](Args& a) { a.silence_db = -60; })},
      {{"--silence-db", "1e1"}, with([](Args& a) { a.silence_db = 10; })},
      {{"--silence-db", "-.5E+1"}, with([](Args& a) { a.silence_db = -5; })},
      {{"--silence-db", "-Infinity"}, with([](Args& a) { a.silence_db = -HUGE_VAL; })},
      {{"--input", "-"}, with([](Args& a) { a.input = "-"; })},
      {{"-i", "list\xff.txt"}, with([](Args& a) { a.input = "list\xff.txt"; })},
      {{"--json", "http://a/"}, with([](Args& a) { a.json = true, a.urls = {"http://a/"}; })},
      {{"--ndjson"}, with([](Args& a) { a.ndjson = true; })},
      {{"-ql5", "x"}, with([](Args& a) { a.quiet = true, a.listen = 5, a.urls = {"x"}; })},
      {{"-", "--", "--json", "-q"}, with([](Args& a) { a.urls = {"-", "--json", "-q"}; })},
  };
  for (const auto& c : cases) {
    const auto got = parse(c.argv);
    // Ends the test before a missing value is dereferenced. The streamed part, with its call to
    // error(), runs only on failure.
    ASSERT_TRUE(got.has_value()) << ::testing::PrintToString(c.argv) << ": " << got.error().error;
    EXPECT_EQ(*got, c.expected) << ::testing::PrintToString(c.argv);
  }
}

TEST(CommandLine, UsageErrorsEndWithStatusThreeAndSayWhy) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;  // part of the error text
  };
  // The limits are tried just outside each end. 18446744073709551615 is the largest 64-bit
  // unsigned value, so it parses and fails the range; one more already fails as a number.
  // "--listen -5" counts as a missing value because the next word looks like an option, while
  // "--listen=-5" reaches the number check. The byte \xe9 must be followed by continuation bytes
  // and \xc3 by one, so both addresses are invalid UTF-8.
  const std::vector<Case> cases = {
      {{"--listen", "0"}, "invalid value '0' for '--listen <SECS>': 0 is not in 1..=600"},
      {{"--listen", "601"}, "601 is not in 1..=600"},
      {{"--timeout", "0"}, "0 is not in 1..=3600"},
      {{"--timeout", "3601"}, "3601 is not in 1..=3600"},
      {{"--jobs", "0"}, "0 is not in 1..=64"},
      {{"-j", "65"}, "65 is not in 1..=64"},
      {{"--listen", "5.0"}, "invalid digit"},
      {{"--listen=-5"}, "invalid value '-5'"},
      {{"--listen", "-5"}, "a value is required for '--listen <SECS>'"},
      {{"--listen", " 5"}, "invalid digit"},
      {{"--listen", "0x10"}, "invalid digit"},
      {{"--listen", "+"}, "invalid digit"},
      {{"--listen="}, "empty string"},
      {{"--jobs", "18446744073709551616"}, "number too large"},
      {{"--jobs", "18446744073709551615"}, "18446744073709551615 is not in 1..=64"},
      {{"--listen"}, "a value is required for '--listen <SECS>' but none was supplied"},
      {{"--input", "--json"}, "a value is required for '--input <FILE>'"},
      {{"--input="}, "invalid value '' for '--input <FILE>'"},
      {{"--silence-db", "abc"}, "invalid value 'abc' for '--silence-db <DBFS>'"},
      {{"--silence-db", "0x10"}, "invalid float literal"},
      {{"--silence-db", "--json"}, "a value is required for '--silence-db <DBFS>'"},
      {{"--json", "--ndjson"}, "the argument '--ndjson' cannot be used with '--json'"},
      {{"--json", "-q"}, "the argument '--quiet' cannot be used with '--json'"},
      {{"--ndjson", "--quiet"}, "cannot be used with"},
      {{"--json", "--json"}, "the argument '--json' cannot be used multiple times"},
      {{"-l", "5", "--listen", "6"}, "the argument '--listen <SECS>' cannot be used multiple times"},
      {{"-q", "--quiet"}, "the argument '--quiet' cannot be used multiple times"},
      {{"--jsn"}, "unexpected argument '--jsn' found\n\n  tip: a similar argument exists: '--json'"},
      {{"--lis=5"}, "unexpected argument '--lis' found"},
      {{"-x"}, "unexpected argument '-x' found"},
      {{"--json=yes"}, "unexpected value 'yes' for '--json' found"},
      {{"http://caf\xe9/"}, "invalid UTF-8"},
      {{"--", "\xc3"}, "invalid UTF-8"},
  };
  for (const auto& c : cases) {
    const auto got = parse(c.argv);
    // Has to come first: calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(got.has_value()) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(got.error().kind, CliStopKind::UsageError) << ::testing::PrintToString(c.argv);
    // Status 3 stays apart from 0, 1 and 2, which tell the state of the stations.
    EXPECT_EQ(got.error().exit_status(), 3);
    EXPECT_EQ(got.error().fd(), 2);
    EXPECT_NE(got.error().error.find(c.message), std::string::npos)
        << ::testing::PrintToString(c.argv) << " gave: " << got.error().error;
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
  for (const auto& flag : {"-h", "--help"}) {
    // Parsing stops at the help flag, so the unknown option behind it is not reported. The order
    // matters: a bad value in front of the flag wins over it, as the end of this test shows.
    const auto got = parse({"--listen", "5", flag, "--bogus"});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, CliStopKind::Help);
    EXPECT_EQ(got.error().exit_status(), 0);
    EXPECT_EQ(got.error().fd(), 1);
  }
  for (const auto& flag : {"-V", "--version"}) {
    const auto got = parse({flag});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, CliStopKind::Version);
    EXPECT_EQ(got.error().exit_status(), 0);
    // Holds the version in full, so it has to change together with the program's version.
    EXPECT_EQ(got.error().render(false), "quillarden-probe 0.1.0-dev\n");
  }
  // A bad value before the help flag is still a usage error.
  EXPECT_EQ(parse({"--listen", "0", "--help"}).error().kind, CliStopKind::UsageError);
}

TEST(CommandLine, HelpScreenListsTheArgumentsInOrderWithTheirDefaults) {
  // Rendered without colour, so the text can be compared as it stands.
  const std::string help = parse({"--help"}).error().render(false);
  const std::string expected =
      "Check internet radio stations: on air or not, their format, and what is playing\n"
      "\n"
      "Usage: quillarden-probe [OPTIONS] [URLS]...\n"
      "\n"
      "Arguments:\n"
      "  [URLS]...  Station addresses: a stream, a PLS or M3U playlist, or HLS\n"
      "\n"
      "Options:\n"
      "  -i, --input <FILE>       Read addresses from a file, one per line (\"-\" for standard input; blank lines "
      "and lines starting with # are skipped)\n"
      "      --json               JSON: one object, or an array when checking several stations\n"
      "      --ndjson             One JSON object per line, printed as each check finishes\n"
      "  -q, --quiet              One line per station\n"
      "  -l, --listen <SECS>      Seconds to listen once the audio starts [default: 10]\n"
      "  -t, --timeout <SECS>     Most seconds a station may take, start to finish [default: 30]\n"
      "  -j, --jobs <N>           Stations checked at the same time [default: 4]\n"
      "      --silence-db <DBFS>  Sound below this level counts as silence [default: -50]\n"
      "  -h, --help               Print help\n"
      "  -V, --version            Print version\n"
      "\n"
      "Exit status: 0 up, 1 degraded, 2 down (the worst station counts), 3 the check could not run.\n";
  // An exact match: a new option, another default or a shifted column has to be entered in the
  // expected text too.
  EXPECT_EQ(help, expected);
  // The short flag gives the same full screen, not a shorter one.
  EXPECT_EQ(parse({"-h"}).error().render(false), expected);
}

TEST(CommandLine, ColourOnlyWhenAskedFor) {
  // A copy by value, so it outlives the temporary result it is taken from.
  const auto error = parse({"--jobs", "0"}).error();
  const std::string plain = error.render(false);
  EXPECT_EQ(plain,
            "error: invalid value '0' for '--jobs <N>': 0 is not in 1..=64\n\n"
            "Usage: quillarden-probe [OPTIONS] [URLS]...\n\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // Colour puts bold red (ESC[1;31m) before "error:" and a reset (ESC[0m) right after it, leaving
  // the rest of the line plain.
  EXPECT_NE(error.render(true).find("\x1b[1;31merror:\x1b[0m"), std::string::npos);
  EXPECT_EQ(parse({"--help"}).error().render(false).find('\x1b'), std::string::npos);
  EXPECT_NE(parse({"--help"}).error().render(true).find('\x1b'), std::string::npos);
}

TEST(CommandLine, UsageLinesNameTheProgramByItsLastPathComponent) {
  // Goes to the parser directly, since parse would add its own program path in front.
  // "./build/probe" must be shown as "probe".
  const std::vector<std::string> argv = {"./build/probe", "--bogus"};
  EXPECT_NE(parse_command_line(argv).error().render(false).find("Usage: probe [OPTIONS]"), std::string::npos);
}
