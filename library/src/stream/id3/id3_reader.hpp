// Readers of one ID3 tag held in memory: ID3v2 (versions 2.2, 2.3 and 2.4)
// and ID3v1. FFmpeg has no public reader of a tag from memory, so these are
// ours. They give the text frames under standard keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillarden::stream {

// One text field of a tag: a standard key ("title", "artist", "album",
// "album_artist", "genre", "track", "date", "comment") or, for text frames
// without one, the frame's own identifier; and its value as UTF-8.
struct Id3Text {
  std::string key;
  std::string value;
};

// The whole length of the ID3v2 tag whose 10-byte header starts `header`
// (header + stated size, + 10 for a version 4 footer), when the header is
// valid: "ID3", version 2 to 4, revision not 0xFF, no undefined flag bits,
// synchsafe size bytes. nullopt otherwise or when fewer than 10 bytes. Pure.
std::optional<std::size_t> id3v2_tag_length(std::span<const std::uint8_t> header);

// The text frames of an ID3v2 tag (header included), in tag order, with
// unsynchronisation undone, extended headers skipped and the four text
// encodings decoded (ISO-8859-1 read as windows-1252; invalid sequences
// become U+FFFD). Compressed and encrypted frames are skipped. nullopt when
// the tag is refused: bad header, or a version 2.2 tag marked compressed. A
// frame cut off by the end of the tag ends the frames. Never reads outside
// `tag`. Pure.
std::optional<std::vector<Id3Text>> read_id3v2(std::span<const std::uint8_t> tag);

// The fields of a 128-byte ID3v1 tag ("TAG", title, artist, album, year,
// comment, genre byte): title, artist, album, date and comment, each up to
// its first NUL with trailing spaces removed, read as windows-1252; empty
// fields left out. nullopt when the bytes are not 128 or do not begin "TAG".
// Pure.
std::optional<std::vector<Id3Text>> read_id3v1(std::span<const std::uint8_t> tag);

}  // namespace quillarden::stream
