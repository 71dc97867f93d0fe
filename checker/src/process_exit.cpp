/*
 * Flushes both stdio streams by hand because _exit() skips stdio buffers and exit handlers.
 */
#include "process_exit.hpp"

#include <unistd.h>

#include <cstdio>

namespace quillarden::checker {

void flush_and_exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace quillarden::checker
