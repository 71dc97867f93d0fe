// Named, detached threads with a fixed stack size.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace quillarden {

inline constexpr std::size_t kDefaultStackSize = 2 * 1024 * 1024;

// Starts `body` on a new detached thread named `name` (cut to 15 bytes).
// Fails with the system's error text when the thread cannot be created.
std::expected<void, std::string> spawn_thread(const std::string& name, std::function<void()> body,
                                              std::size_t stack_size = kDefaultStackSize);

}  // namespace quillarden
