/*
 * Decides on colour from two things, the descriptor first and the NO_COLOR variable second.
 */
#include "terminal.hpp"

#include <unistd.h>

#include <cstdlib>

namespace quillarden::checker {

bool colour_wanted(int fd) {
  if (isatty(fd) != 1) return false;
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || *no_colour == '\0';
}

}  // namespace quillarden::checker
