/*
 * Runs the checker: prepares descriptors and logging before anything else, parses the command
 * line, and leaves through flush_and_exit() on both paths, with the parse error's status or with
 * the result of run().
 */
#include <string>
#include <vector>

#include "cli.hpp"
#include "log.hpp"
#include "process_exit.hpp"
#include "process_start.hpp"
#include "run.hpp"

using namespace quillarden::checker;

int main(int argc, char** argv) {
  prepare_process();
  install_logging_from_environment();
  const std::vector<std::string> arguments(argv, argv + argc);
  auto parsed = parse_command_line(arguments);
  if (!parsed) {
    const int status = parsed.error().exit_status();
    parsed.error().print();
    flush_and_exit(status);
  }
  // Lives until the process ends: detached workers are not waited for.
  static const Args args = std::move(*parsed);
  flush_and_exit(run(args));
}
