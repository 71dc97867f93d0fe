#pragma once

namespace quillarden::checker {

// Flushes standard output and error and ends the process at once. Detached
// worker and check threads may still run, so static destructors must not.
[[noreturn]] void flush_and_exit(int status);

}  // namespace quillarden::checker
