#include "quillarden/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace quillarden::log;

namespace {

constexpr std::string_view kResolver = "quillarden::stream::resolver";

// What a logger wrote into a pipe, read after the writers are done.
class Capture {
 public:
  Capture() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
  ~Capture() {
    if (write_fd_ >= 0) ::close(write_fd_);
    ::close(read_fd_);
  }
  int fd() const { return write_fd_; }
  void close_write() {
    ::close(write_fd_);
    write_fd_ = -1;
  }
  // Reads until every writer is gone.
  std::string read_all() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(read_fd_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int read_fd_;
  int write_fd_;
};

}  // namespace

TEST(LogFilter, TargetsTakeTheLevelOfTheLongestMatchingModule) {
  struct Case {
    std::string_view filter;
    Level level;
    std::string_view target;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {kDefaultFilter, Level::Error, "quillarden_checker", true},
      {kDefaultFilter, Level::Warn, "quillarden_checker", false},
      {kDefaultFilter, Level::Warn, kResolver, true},
      {kDefaultFilter, Level::Info, kResolver, false},
      {kDefaultFilter, Level::Debug, kResolver, false},
      // "quillarden" is a module path, not a text prefix.
      {kDefaultFilter, Level::Warn, "quillardenx", false},
      {"", Level::Error, kResolver, true},
      {"", Level::Warn, kResolver, false},
      {"quillarden=debug", Level::Debug, kResolver, true},
      {"quillarden=debug", Level::Trace, kResolver, false},
      {"quillarden=debug", Level::Error, "other", true},
      {"quillarden=debug", Level::Warn, "other", false},
      {"quillarden=trace,quillarden::stream=off", Level::Error, kResolver, false},
      {"quillarden::stream=off,quillarden=trace", Level::Trace, "quillarden::platform::http", true},
      {"quillarden::stream::resolver=INFO", Level::Info, kResolver, true},
      {"debug", Level::Debug, "anything", true},
      {"off", Level::Error, "anything", false},
      {"warn, quillarden = debug ,", Level::Debug, kResolver, true},
      {"nonsense,quillarden=loud,=debug", Level::Warn, kResolver, false},
      {"nonsense,quillarden=loud,=debug", Level::Error, kResolver, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Filter::parse(c.filter).enabled(c.level, c.target), c.enabled)
        << "filter \"" << c.filter << "\", target " << c.target << ", level " << static_cast<int>(c.level);
}

TEST(LogFilter, UnreadableDirectivesAreSkippedAndNamed) {
  std::vector<std::string> unreadable;
  const Filter f = Filter::parse("quillarden=debug,nonsense,x=loud,,=warn", &unreadable);
  EXPECT_EQ(unreadable, (std::vector<std::string>{"nonsense", "x=loud", "=warn"}));
  EXPECT_TRUE(f.enabled(Level::Debug, kResolver));
}

TEST(LogStyle, OnlyTheExactLowerCaseWordsChoose) {
  EXPECT_EQ(parse_style(nullptr), Style::Auto);
  EXPECT_EQ(parse_style("always"), Style::Always);
  EXPECT_EQ(parse_style("never"), Style::Never);
  EXPECT_EQ(parse_style("Always"), Style::Auto);
  EXPECT_EQ(parse_style("auto"), Style::Auto);
  EXPECT_EQ(parse_style(""), Style::Auto);
}

TEST(Logger, WritesTheBareMessageAsWholeLines) {
  Capture capture;
  const Logger logger(Filter::parse("quillarden=debug"), Style::Always, capture.fd());
  logger.write(Level::Debug, kResolver, "Could not connect to http://a/ (refused), trying once more");
  logger.write(Level::Trace, kResolver, "dropped");
  logger.write(Level::Warn, "other", "dropped too");
  capture.close_write();
  EXPECT_EQ(capture.read_all(), "Could not connect to http://a/ (refused), trying once more\n");
}

TEST(Logger, LinesOfManyThreadsNeverInterleave) {
  Capture capture;
  const Logger logger(Filter::parse("trace"), Style::Auto, capture.fd());
  const std::string long_line(20000, 'x');  // beyond what one pipe write keeps whole
  std::string all;
  std::thread reader([&] { all = capture.read_all(); });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) logger.write(Level::Info, "t", std::string(1, static_cast<char>('a' + t)) + long_line);
    });
  for (auto& w : writers) w.join();
  capture.close_write();
  reader.join();
  std::size_t lines = 0;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t lf = all.find('\n', at);
    ASSERT_NE(lf, std::string::npos);
    EXPECT_EQ(lf - at, long_line.size() + 1);
    EXPECT_EQ(all.find_first_not_of('x', at + 1), lf);
    at = lf + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 80u);
}
