// Feeds arbitrary bytes to the URL parser, alone and as a reference against
// a base, and checks what every parsed address must satisfy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillarden/url.hpp"

namespace {

void check(const quillarden::Url& url) {
  // Serialisations reach request lines and logs: printable ASCII only, and
  // for http and the other special schemes not even a space.
  for (unsigned char c : url.href())
    if (c < 0x20 || c >= 0x7f || (c == ' ' && url.is_special())) std::abort();
  // The serialisation reads back as itself.
  auto again = quillarden::Url::parse(url.href());
  if (!again || again->href() != url.href()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = quillarden::Url::parse(input)) check(*url);
  static const auto base = quillarden::Url::parse("http://user@example.com:8000/dir/file?q#f");
  if (auto joined = quillarden::Url::parse(input, *base)) check(*joined);
  return 0;
}
