// The playlists of public HLS parsers' own test suites, read at run time from
// the shared corpus beside the source tree (its SOURCES.md names them; none
// is kept in this repository): none of them breaks the parser, and each is
// read as the kind RFC 8216 gives it by its tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "stream/hls/playlist.hpp"
#include "stream/hls/playlist_repair.hpp"

namespace quillarden::stream::hls {
namespace {

namespace fs = std::filesystem;

fs::path corpus_folder() {
  const char* source = std::getenv("QUILLARDEN_SOURCE");
  return fs::path(source == nullptr ? "." : source) / ".." / "shared" / "hls-corpus" / "playlists";
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Kind { Refused, Master, Media };

const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::Refused: return "refused";
    case Kind::Master: return "master";
    case Kind::Media: return "media";
  }
  return "?";
}

// The kind RFC 8216 gives a repaired text, told from its tags alone: the
// header on the first line (section 4.3.1.1); master-playlist tags (4.3.4)
// against media-playlist and media-segment tags (4.3.2, 4.3.3), where tags
// of either kind (4.3.5) and unknown ones count for neither; an integer tag
// value that is no decimal-integer (4.2; blanks around it pass) makes the
// list unreadable. The RFC
// refuses a list of both kinds; this parser reads such a list as a master
// only for its variants, and refuses variants only beside EXTINF or
// EXT-X-TARGETDURATION (playlist.hpp).
Kind rfc_kind(std::string_view text) {
  static const std::vector<std::string_view> master_tags = {
      "EXT-X-MEDIA", "EXT-X-STREAM-INF", "EXT-X-I-FRAME-STREAM-INF", "EXT-X-SESSION-DATA", "EXT-X-SESSION-KEY"};
  static const std::vector<std::string_view> media_tags = {
      "EXTINF", "EXT-X-BYTERANGE", "EXT-X-DISCONTINUITY", "EXT-X-KEY", "EXT-X-MAP", "EXT-X-PROGRAM-DATE-TIME",
      "EXT-X-DATERANGE", "EXT-X-TARGETDURATION", "EXT-X-MEDIA-SEQUENCE", "EXT-X-DISCONTINUITY-SEQUENCE",
      "EXT-X-ENDLIST", "EXT-X-PLAYLIST-TYPE", "EXT-X-I-FRAMES-ONLY"};
  const auto among = [](const std::vector<std::string_view>& tags, std::string_view name) {
    return std::find(tags.begin(), tags.end(), name) != tags.end();
  };
  const auto decimal_integer = [](std::string_view value) {
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    value.remove_suffix(value.size() - std::min(value.find_last_not_of(" \t") + 1, value.size()));
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    return !value.empty() && ec == std::errc() && end == value.data() + value.size();
  };

  bool first = true;
  bool master = false, media = false, variant = false, segment_lines = false, bad_value = false;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (first) {
      if (line != "#EXTM3U") return Kind::Refused;
      first = false;
      continue;
    }
    if (!line.starts_with("#EXT")) continue;
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(1, colon == std::string_view::npos ? colon : colon - 1);
    const std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    master = master || among(master_tags, name);
    media = media || among(media_tags, name);
    variant = variant || name == "EXT-X-STREAM-INF" || name == "EXT-X-I-FRAME-STREAM-INF";
    segment_lines = segment_lines || name == "EXTINF" || name == "EXT-X-TARGETDURATION";
    if (name == "EXT-X-TARGETDURATION" || name == "EXT-X-MEDIA-SEQUENCE")
      bad_value = bad_value || !decimal_integer(value);
  }
  if (first || bad_value) return Kind::Refused;
  if (master && !media) return Kind::Master;
  if (!master) return Kind::Media;
  if (variant) return segment_lines ? Kind::Refused : Kind::Master;  // both kinds: outside the RFC
  return Kind::Media;
}

TEST(HlsCorpus, EveryPlaylistIsReadAsTheKindItsTagsGiveIt) {
  const fs::path folder = corpus_folder();
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no playlist corpus at " << folder;
  std::vector<std::string> wrong;
  std::size_t files = 0;
  std::size_t masters_without_variants = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::vector<std::uint8_t> body = read_file(entry.path());
    const std::string raw(body.begin(), body.end());
    (void)parse_playlist(raw);  // unrepaired text must not break it either

    const auto parsed = fix_playlist_text(body);
    const Kind got = !parsed                                           ? Kind::Refused
                     : std::holds_alternative<MasterPlaylist>(*parsed) ? Kind::Master
                                                                       : Kind::Media;
    const Kind want = rfc_kind(repair_playlist_text(body));
    if (got != want) {
      wrong.push_back(fs::relative(entry.path(), folder).string() + ": " + name_of(got) + ", not " + name_of(want));
    }
    if (got == Kind::Master && std::get<MasterPlaylist>(*parsed).variants.empty()) ++masters_without_variants;
  }
  EXPECT_GT(files, 0U) << folder;
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
  // Session-data lists and an audio-rendition list are among them.
  EXPECT_GT(masters_without_variants, 0U);
}

}  // namespace
}  // namespace quillarden::stream::hls
