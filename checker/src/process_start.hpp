#pragma once

namespace quillarden::checker {

// First thing in main: reopens any of descriptors 0 to 2 that is closed on
// /dev/null, so standard streams always exist (and no file the program opens
// can take their place), and ignores SIGPIPE, so a write to a pipe whose
// reader is gone fails instead of ending the process. Raises the soft limit
// of open descriptors to the hard one.
void prepare_process();

}  // namespace quillarden::checker
