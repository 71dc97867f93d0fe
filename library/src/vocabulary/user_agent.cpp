/*
 * Holds one process-wide user agent that can be set once, and answers with the default until then;
 * a mutex guards both sides.
 */
#include "quillarden/user_agent.hpp"

#include <mutex>
#include <optional>

namespace quillarden {

namespace {
std::mutex agent_mutex;
std::optional<std::string> stored_agent;  // under agent_mutex

std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
}  // namespace

bool set_user_agent(std::string_view agent) {
  const std::string_view t = trim(agent);
  if (t.empty()) return false;
  // Trimming only rules out blank text: the agent is checked and stored with its outer spaces, and
  // a tab or a non-ASCII byte refuses it.
  for (unsigned char c : agent)
    if (c < 0x20 || c > 0x7e) return false;
  std::lock_guard lock(agent_mutex);
  if (stored_agent) return false;
  stored_agent = std::string(agent);
  return true;
}

std::string user_agent() {
  std::lock_guard lock(agent_mutex);
  return stored_agent ? *stored_agent : std::string(kDefaultUserAgent);
}

}  // namespace quillarden
