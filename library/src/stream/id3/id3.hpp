// ID3 tags inside audio: finding and removing ID3v2 and ID3v1 tags in a
// running MP3 or ADTS byte stream (cut into pieces anywhere), and the run of
// ID3v2 tags that makes up one timed-metadata payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quillarden/events.hpp"
#include "stream/id3/id3_reader.hpp"

namespace quillarden::stream {

// Tags longer than this (header included) are not believed inside audio.
inline constexpr std::size_t kInBandId3Limit = 1024 * 1024;

// The streaming state of one byte stream: bytes already received whose fate
// is not decided yet (a possible tag near the end of the last piece, with
// what follows it). Owned by the thread that feeds it.
struct Id3Scanner {
  std::vector<std::uint8_t> tail;

  // Forgets the undecided bytes (a reconnect starts a new byte stream).
  void clear() { tail.clear(); }
};

// Scans `bytes`, appending to `audio` everything that is not an accepted tag
// and to `records` the record of each accepted tag that has a title or an
// artist, in order. A tag is accepted when its header is valid and the three
// bytes after it begin an MPEG audio frame, "ID3" or "TAG". Returns how many
// leading bytes were consumed; without `final` the rest (an undecided tag
// start) must be offered again with more bytes behind it. With `final` all of
// it is consumed. Pure.
std::size_t scan_id3(std::span<const std::uint8_t> bytes, bool final, std::vector<std::uint8_t>& audio,
                     std::vector<NowPlaying>& records);

// The streaming form: scans the scanner's tail followed by `piece` (the piece
// alone when the tail is empty) and keeps what is undecided. A tag split over
// pieces is found once its end and three bytes more have arrived; audio in
// front of an undecided start goes out at once. Owner's thread.
void push_id3(Id3Scanner& scanner, std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& audio,
              std::vector<NowPlaying>& records);

// The record of an ID3v2 tag (header included), source Id3v2; none when the
// reader refuses the tag or it has neither title nor artist. Pure.
std::optional<NowPlaying> id3v2_record(std::span<const std::uint8_t> tag);

// The record of a 128-byte ID3v1 tag, source Id3v1; as id3v2_record. Pure.
std::optional<NowPlaying> id3v1_record(std::span<const std::uint8_t> tag);

// A record of the first "title" and the first "artist" of `texts`, each made
// one line, absent when empty; none when both are absent. Pure.
std::optional<NowPlaying> tags_to_now_playing(std::span<const Id3Text> texts, MetadataSource source);

// The records of one timed-metadata payload (an HLS ID3 PES packet or emsg
// message): the ID3v2 tags one after the other from its start, without the
// in-band size limit, until something is not a complete tag. Pure.
std::vector<NowPlaying> timed_id3_records(std::span<const std::uint8_t> payload);

}  // namespace quillarden::stream
