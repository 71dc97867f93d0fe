/*
 * Runs 500 addresses through 64 workers and checks that the NDJSON output has one whole line for
 * each, none lost or doubled. The output is captured by pointing descriptor 1 at a temporary file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "run.hpp"

using namespace quillarden::checker;

namespace {

// Standard output goes to a file for the life of the object.
class CapturedStdout {
 public:
  CapturedStdout() : path_(std::filesystem::temp_directory_path() / ("pool-" + std::to_string(getpid()))) {
    // Text still buffered must leave before the switch, or it would land in the file.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~CapturedStdout() {
    restore();
    std::filesystem::remove(path_);
  }
  std::string take() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void restore() {
    // Both take() and the destructor come here; -1 makes the second call do nothing.
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

}  // namespace

TEST(WorkerPool, SixtyFourWorkersReportEveryStationExactlyOnce) {
  Args args;
  args.ndjson = true;
  args.jobs = 64;
  for (int i = 0; i < 500; ++i) args.urls.push_back("ftp://station-" + std::to_string(i) + "/");
  CapturedStdout out;
  // Status 2 means that the worst station counts as down.
  EXPECT_EQ(run(args), 2);
  const std::string text = out.take();
  std::set<std::string> seen;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = text.find('\n', at);
    ASSERT_NE(lf, std::string::npos);
    const std::string line = text.substr(at, lf - at);
    // Skips the 7 characters of "url":" to reach the address.
    const std::size_t u = line.find("\"url\":\"") + 7;
    seen.insert(line.substr(u, line.find('"', u) - u));
    ++lines;
    at = lf + 1;
  }
  EXPECT_EQ(lines, 500u);
  EXPECT_EQ(seen.size(), 500u);
}
