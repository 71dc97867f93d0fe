/*
 * Turns a downloaded playlist body into text the parser accepts, and the parser's faults into
 * messages. The body is decoded once and its front cleared; then each line passes through
 * append_repaired_line into one output string. fix_playlist_text chains that to parse_playlist,
 * and both message functions draw on the same wording. No state is kept between calls.
 */
#include "stream/hls/playlist_repair.hpp"

#include <fmt/format.h>

#include <array>
#include <new>
#include <string_view>

#include "quillarden/utf8.hpp"
#include "stream/metadata/unicode_space.hpp"

namespace quillarden::stream::hls {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kExtinf = "#EXTINF:";

// Integer tags whose values some servers write with a fraction.
constexpr std::array<std::string_view, 4> kIntegerTags = {
    "#EXT-X-TARGETDURATION:", "#EXT-X-VERSION:", "#EXT-X-MEDIA-SEQUENCE:", "#EXT-X-DISCONTINUITY-SEQUENCE:"};

// The first run of non-white-space characters of `text`; empty when none.
std::string_view first_word(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t end = 0;
  // Trimming leaves the size unchanged exactly when the character at `end` is not white space. For
  // "10 x" the rest at index 2 shrinks from 2 to 1, so the word is "10".
  while (end < text.size() && trim_white_space_start(text.substr(end)).size() == text.size() - end) {
    std::size_t skip = 1;
    const std::size_t len = utf8_sequence_length(text, end, skip);
    // Where the reported length is 0, `skip` moves the index on instead, so the loop still makes
    // progress.
    end += len != 0 ? len : skip;
  }
  return text.substr(0, end);
}

void append_repaired_line(std::string& out, std::string_view line) {
  if (line.starts_with(kExtinf)) {
    const std::string_view rest = line.substr(kExtinf.size());
    // Without a comma, find gives npos and the whole rest is searched: "#EXTINF:10 a=b" becomes
    // "#EXTINF:10,".
    const std::string_view duration = first_word(rest.substr(0, rest.find(',')));
    out.append(kExtinf).append(duration.empty() ? "0" : duration).append(",\n");
    return;
  }
  for (std::string_view tag : kIntegerTags) {
    if (line.starts_with(tag)) {
      const std::string_view value = line.substr(tag.size());
      // "#EXT-X-VERSION:3.0" becomes "#EXT-X-VERSION:3"; a value without a "." is kept whole,
      // since npos takes everything.
      out.append(tag).append(value.substr(0, value.find('.'))).append("\n");
      return;
    }
  }
  out.append(line).append("\n");
}

}  // namespace

std::string repair_playlist_text(std::span<const std::uint8_t> body) {
  const std::string decoded = utf8_lossy(body);
  std::string_view text = decoded;
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  text = trim_white_space_start(text);

  std::string out;
  out.reserve(text.size() + 1);
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    append_repaired_line(out, trim_white_space_end(text.substr(0, lf)));
    // Text that ends in "\n" leaves an empty rest here, so no extra blank line is written.
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }
  return out;
}

std::expected<Playlist, PlaylistFault> fix_playlist_text(std::span<const std::uint8_t> body) {
  try {
    return parse_playlist(repair_playlist_text(body));
  } catch (const std::bad_alloc&) {
    return std::unexpected(PlaylistFault::OutOfMemory);
  }
}

std::string fault_text(PlaylistFault fault) {
  switch (fault) {
    case PlaylistFault::Invalid:
      return "Invalid HLS playlist";
    case PlaylistFault::TooManySegments:
      return fmt::format("has more than {} segments", kMaxSegments);
    case PlaylistFault::OutOfMemory:
      break;
  }
  return "is too large to hold in memory";
}

std::string resolution_fault_text(PlaylistFault fault) {
  // The Invalid text already names the HLS playlist, so the prefix would repeat it.
  if (fault == PlaylistFault::Invalid) return fault_text(fault);
  return "HLS playlist " + fault_text(fault);
}

}  // namespace quillarden::stream::hls
