/*
 * Checks how the station list is built from arguments, a file and standard input, first through
 * the helpers that split text and clean one line, then through build_station_list. That function
 * returns either the addresses or an error, whose reason or full message is compared. Files are
 * real ones in the temporary directory, while standard input is a descriptor passed in, so a pipe
 * or a device can take its place.
 */
#include "station_list.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>


using namespace quillarden::checker;

namespace {

// A pipe whose reading end stands in for standard input.
class FakeStdin {
 public:
  // The writing end is closed before anyone reads, so the reader meets the end of input after the
  // content. Left open, it would keep a read for more waiting for ever.
  explicit FakeStdin(const std::string& content) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    read_fd_ = fds[0];
    // Small contents only: the pipe buffer holds them without a reader.
    if (::write(fds[1], content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
    ::close(fds[1]);
  }
  // The object owns the descriptor. A copy would close the same number twice, so hand out fd()
  // instead.
  ~FakeStdin() { ::close(read_fd_); }
  int fd() const { return read_fd_; }

 private:
  int read_fd_;
};

// The process id keeps test processes that run at once apart, but a name used twice in one process
// overwrites the file. The temporary stream is closed at the end of its statement, so the content
// is written before the path is returned. The caller removes the file.
std::string temp_file(const std::string& name, const std::string& content) {
  const auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

}  // namespace

// A line feed ends a line and doesn't start another, so "a\n" is one line. A carriage return goes
// only when a line feed follows; in "a\rb\r" both stay.
TEST(StationList, LinesAreSplitAtLineFeedsWithCarriageReturnsRemoved) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("a"), Lines{"a"});
  EXPECT_EQ(split_lines("a\n"), Lines{"a"});
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines("a\rb\r"), Lines{"a\rb\r"});
  EXPECT_EQ(split_lines("\n\n"), (Lines{"", ""}));
}

// Marks go first, then white space, and only then does a leading # make a comment. White space
// includes U+00A0, U+3000, U+2028 and U+0085, not just the ASCII kinds.
TEST(StationList, CleaningRemovesMarksTrimsAndSkipsCommentsAndBlanks) {
  struct Case {
    std::string line;
    std::optional<std::string> address;
  };
  const std::vector<Case> cases = {
      {"http://a/", "http://a/"},
      {"  http://a/ \t", "http://a/"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFhttp://a/", "http://a/"},
      {"\xEF\xBB\xBF  http://a/", "http://a/"},
      // A mark after white space is not at the start, so it stays.
      {" \xEF\xBB\xBFhttp://a/", "\xEF\xBB\xBFhttp://a/"},
      {"\xC2\xA0\xE3\x80\x80http://a/\xE2\x80\xA8\xC2\x85", "http://a/"},
      {"http://a/ b", "http://a/ b"},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"\xEF\xBB\xBF", std::nullopt},
      {"# comment", std::nullopt},
      {"   # indented comment", std::nullopt},
      {"\xEF\xBB\xBF#marked comment", std::nullopt},
      {"http://a/#fragment", "http://a/#fragment"},
      // U+200B is not white space.
      {"\xE2\x80\x8Bhttp://a/", "\xE2\x80\x8Bhttp://a/"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_address_line(c.line), c.address) << c.line;
}

TEST(StationList, PositionalAddressesComeFirstUnchangedThenTheFileLines) {
  const std::string path = temp_file("stations", "\xEF\xBB\xBFhttp://one/\r\n\r\n   \n# skip\n  #skip\n  http://two/  \nhttp://three/");
  Args args;
  // As lines of the file, the first would be trimmed and the other two dropped.
  args.urls = {" http://given/ ", "", "#kept"};
  args.input = path;
  const auto list = build_station_list(args);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<std::string>{" http://given/ ", "", "#kept", "http://one/", "http://two/", "http://three/"}));
  std::filesystem::remove(path);
}

TEST(StationList, InvalidBytesInAFileBecomeReplacementCharacters) {
  // In UTF-8 the byte E9 opens a three-byte sequence, which the slash breaks off. One U+FFFD
  // replaces the byte and the slash is kept.
  const std::string path = temp_file("latin1", "http://caf\xE9/\n");
  Args args;
  args.input = path;
  const auto list = build_station_list(args);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, std::vector<std::string>{"http://caf\xEF\xBF\xBD/"});
  std::filesystem::remove(path);
}

TEST(StationList, StandardInputIsReadWholeAndMustBeUtf8) {
  Args args;
  args.input = "-";
  {
    FakeStdin in("http://a/\n\n# c\nhttp://b/");
    const auto list = build_station_list(args, in.fd());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, (std::vector<std::string>{"http://a/", "http://b/"}));
  }
  {
    // The byte that a file may contain fails the whole list here, including the good address
    // before it.
    FakeStdin in("http://a/\nhttp://caf\xE9/\n");
    const auto list = build_station_list(args, in.fd());
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().message(), "quillarden-probe: can't read -: stream did not contain valid UTF-8\n");
  }
  {
    // Empty input is an empty list, not an error.
    FakeStdin in("");
    EXPECT_EQ(build_station_list(args, in.fd()).value(), std::vector<std::string>{});
  }
}

TEST(StationList, AMissingFileGivesTheSystemsText) {
  Args args;
  // The address given directly doesn't save the list: an unreadable file leaves only the error.
  args.urls = {"http://a/"};
  args.input = "/nonexistent/stations.txt";
  const auto list = build_station_list(args);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message(),
            "quillarden-probe: can't read /nonexistent/stations.txt: No such file or directory (os error 2)\n");
  // A whole string, not a literal: g++ 12 wrongly warns (-Wrestrict) on the
  // inlined copy of a short literal into the engaged optional.
  args.input = std::string("/");
  EXPECT_EQ(build_station_list(args).error().reason, "Is a directory (os error 21)");
}


TEST(StationList, AListOverSixteenMiBIsRefusedWhateverItsSource) {
  constexpr std::size_t kLimit = 16 * 1024 * 1024;
  constexpr const char* kTooLarge = "the list is larger than 16 MiB";
  std::string content;
  while (content.size() < kLimit) content += "# a comment line of a big list\n";
  // The loop stops at the end of a comment and may overshoot, so this cuts the text to exactly
  // 16,777,216 bytes, which is still accepted. The limit counts the bytes read, not the addresses:
  // this text is all comments.
  content.resize(kLimit);
  Args args;
  args.input = temp_file("exactly-the-limit", content);
  EXPECT_TRUE(build_station_list(args).has_value());
  std::filesystem::remove(*args.input);
  args.input = temp_file("one-byte-over", content + "#");
  EXPECT_EQ(build_station_list(args).error().reason, kTooLarge);
  std::filesystem::remove(*args.input);

  // Endless sources end at the limit too, a device file and standard input.
  args.input = std::string("/dev/zero");
  // This source has no end, so the size must be checked during reading; a check afterwards would
  // never be reached.
  const auto list = build_station_list(args);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message(), "quillarden-probe: can't read /dev/zero: the list is larger than 16 MiB\n");
  args.input = std::string("-");
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  EXPECT_EQ(build_station_list(args, zero).error().reason, kTooLarge);
  ::close(zero);
}
