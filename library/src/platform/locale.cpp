/*
 * Builds one list of locale tags from four environment variables, with add_entry cleaning each
 * value and dropping repeats.
 */
#include "platform/locale.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace quillarden::platform {

namespace {

void add_entry(std::vector<std::string>& out, std::string_view entry) {
  // A missing mark gives npos, so the minimum is the earlier mark or the whole entry:
  // "de_DE.UTF-8@euro" is cut to "de_DE" and ends as "de-DE".
  entry = entry.substr(0, std::min(entry.find('.'), entry.find('@')));
  if (entry.empty()) return;
  std::string tag(entry);
  std::ranges::replace(tag, '_', '-');
  if (std::ranges::find(out, tag) == out.end()) out.push_back(std::move(tag));
}

}  // namespace

std::vector<std::string> preferred_locales() {
  std::vector<std::string> out;
  if (const char* language = std::getenv("LANGUAGE")) {
    std::string_view rest(language);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add_entry(out, rest.substr(0, colon));
      // After the last entry npos + 1 would wrap to 0 and the loop would never end.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name)) add_entry(out, value);
  }
  return out;
}

}  // namespace quillarden::platform
