// Any bytes written as a JSON string must give one valid JSON string with no
// raw control character, and well-formed UTF-8 must read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.hpp"
#include "quillarden/utf8.hpp"

namespace {

using quillarden::is_valid_utf8;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes the writer's escapes; aborts on anything a JSON parser would reject.
std::string decode(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') std::abort();
  std::string out;
  const std::string_view body = json.substr(1, json.size() - 2);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (static_cast<unsigned char>(c) < 0x20 || c == '"') std::abort();
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == body.size()) std::abort();
    switch (body[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'u': {
        if (i + 4 >= body.size() || body.substr(i + 1, 2) != "00") std::abort();
        const int high = hex_value(body[i + 3]);
        const int low = hex_value(body[i + 4]);
        if (high < 0 || high > 1 || low < 0) std::abort();
        out += static_cast<char>(high * 16 + low);
        i += 4;
        break;
      }
      default:
        std::abort();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string json;
  quillarden::checker::append_json_string(json, input);
  if (!is_valid_utf8(json)) std::abort();
  const std::string back = decode(json);
  if (is_valid_utf8(input) && back != input) std::abort();
  return 0;
}
