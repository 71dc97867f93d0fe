/*
 * Separates ID3 tags from audio bytes and turns each accepted tag into at most one now-playing
 * record. push_id3 keeps undecided bytes in the scanner's tail between pieces and hands the input
 * to scan_id3, which jumps from one possible tag start to the next, measures the tag there, checks
 * what follows it and copies the audio around it. Both tag kinds pass through their reader and end
 * in tags_to_now_playing. timed_id3_records takes another path: it walks tags laid end to end,
 * with no search between them.
 */
#include "stream/id3/id3.hpp"

#include <string>

#include "stream/metadata/metadata_text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillarden::stream {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The index of the first 'I' or 'T' at or after `from`, or the size. Only
// these bytes can start a tag, so plain audio costs this search and one copy.
std::size_t next_candidate(Bytes bytes, std::size_t from) {
  const std::uint8_t* const data = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i eye = _mm_set1_epi8('I');
  const __m128i tee = _mm_set1_epi8('T');
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, eye), _mm_cmpeq_epi8(block, tee)));
    // Bit k of the mask stands for byte i + k, so the lowest set bit is the earliest match: a mask
    // of 0x48 gives i + 3. The zero test must come first, because __builtin_ctz is undefined for
    // 0.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    if (data[i] == 'I' || data[i] == 'T') return i;
  }
  return n;
}

bool begins_with(Bytes bytes, std::size_t at, const char* magic) {
  // `at` must not exceed the size, or the unsigned subtraction wraps and the length test passes.
  return bytes.size() - at >= 3 && bytes[at] == magic[0] && bytes[at + 1] == magic[1] && bytes[at + 2] == magic[2];
}

// What may follow a tag inside audio: an MPEG frame sync or another tag.
bool confirms_tag(Bytes bytes, std::size_t at) {
  // Reads at + 1 without a check, so the caller must already know that three bytes lie at `at`.
  return (bytes[at] == 0xFF && bytes[at + 1] >= 0xE0) || begins_with(bytes, at, "ID3") || begins_with(bytes, at, "TAG");
}

// Title, artist and album of an ID3v1 candidate hold no control byte but NUL.
bool plausible_id3v1(Bytes candidate) {
  for (std::size_t i = 3; i <= 92; ++i) {
    if (candidate[i] >= 0x01 && candidate[i] <= 0x1F) return false;
  }
  return true;
}

void append(std::vector<std::uint8_t>& out, Bytes bytes, std::size_t from, std::size_t to) {
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

std::size_t scan_id3(std::span<const std::uint8_t> bytes, bool final, std::vector<std::uint8_t>& audio,
                     std::vector<NowPlaying>& records) {
  const std::size_t n = bytes.size();
  // Bytes before `emitted` are already in `audio` or belong to a removed tag; those from `emitted`
  // up to j are audio not yet copied.
  std::size_t emitted = 0;
  std::size_t j = 0;
  // Not final: the bytes from j on wait for more input.
  auto undecided = [&](std::size_t at) {
    append(audio, bytes, emitted, at);
    return at;
  };
  while ((j = next_candidate(bytes, j)) < n) {
    const bool v2 = bytes[j] == 'I';
    const char* magic = v2 ? "ID3" : "TAG";
    const std::size_t r = n - j;
    if (r < 3) {
      // bytes[j] is magic[0] already.
      const bool prefix = r == 1 || bytes[j + 1] == static_cast<std::uint8_t>(magic[1]);
      if (prefix && !final) return undecided(j);
      ++j;
      continue;
    }
    if (bytes[j + 1] != static_cast<std::uint8_t>(magic[1]) || bytes[j + 2] != static_cast<std::uint8_t>(magic[2])) {
      // Moves on by one byte, not three, so that a tag starting inside the failed candidate is
      // still found: in "IID3" the second 'I' is tried next.
      ++j;
      continue;
    }
    std::size_t length = 0;
    if (v2) {
      if (r < 10) {
        if (!final) return undecided(j);
        ++j;
        continue;
      }
      const auto tag_length = id3v2_tag_length(bytes.subspan(j, 10));
      // A size field can state almost 256 MiB. Without the limit, a chance match would hold audio
      // back until that much had arrived.
      if (!tag_length || *tag_length > kInBandId3Limit) {
        ++j;
        continue;
      }
      length = *tag_length;
    } else {
      if (r < 128) {
        if (!final) return undecided(j);
        ++j;
        continue;
      }
      if (!plausible_id3v1(bytes.subspan(j, 128))) {
        ++j;
        continue;
      }
      length = 128;
    }
    // confirms_tag needs three bytes behind the tag. In a final scan a complete tag with fewer
    // than three bytes after it is accepted unconfirmed: for length 128, that is r from 128 to
    // 130.
    if (r < length + 3) {
      if (!final) return undecided(j);
      if (r < length) {  // cut off by the end of the input: audio
        ++j;
        continue;
      }
    } else if (!confirms_tag(bytes, j + length)) {
      ++j;
      continue;
    }
    append(audio, bytes, emitted, j);
    const Bytes tag = bytes.subspan(j, length);
    if (auto record = v2 ? id3v2_record(tag) : id3v1_record(tag)) records.push_back(std::move(*record));
    emitted = j = j + length;
  }
  append(audio, bytes, emitted, n);
  return n;
}

void push_id3(Id3Scanner& scanner, std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& audio,
              std::vector<NowPlaying>& records) {
  if (scanner.tail.empty()) {
    const std::size_t consumed = scan_id3(piece, false, audio, records);
    scanner.tail.assign(piece.begin() + static_cast<std::ptrdiff_t>(consumed), piece.end());
    return;
  }
  scanner.tail.insert(scanner.tail.end(), piece.begin(), piece.end());
  const std::size_t consumed = scan_id3(scanner.tail, false, audio, records);
  // The undecided start moves to index 0 and is scanned again with the next piece. As a tag is
  // decided once length + 3 bytes are there, the tail left here holds at most kInBandId3Limit + 2
  // bytes.
  scanner.tail.erase(scanner.tail.begin(), scanner.tail.begin() + static_cast<std::ptrdiff_t>(consumed));
}

std::optional<NowPlaying> id3v2_record(std::span<const std::uint8_t> tag) {
  const auto texts = read_id3v2(tag);
  if (!texts) return std::nullopt;
  return tags_to_now_playing(*texts, MetadataSource::Id3v2);
}

std::optional<NowPlaying> id3v1_record(std::span<const std::uint8_t> tag) {
  const auto texts = read_id3v1(tag);
  if (!texts) return std::nullopt;
  return tags_to_now_playing(*texts, MetadataSource::Id3v1);
}

std::optional<NowPlaying> tags_to_now_playing(std::span<const Id3Text> texts, MetadataSource source) {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  for (const Id3Text& text : texts) {
    if (!title && text.key == "title") title = text.value;
    if (!artist && text.key == "artist") artist = text.value;
  }
  NowPlaying record = make_now_playing(std::move(title), std::move(artist), source);
  if (!record.title && !record.artist) return std::nullopt;
  return record;
}

std::vector<NowPlaying> timed_id3_records(std::span<const std::uint8_t> payload) {
  std::vector<NowPlaying> records;
  std::size_t at = 0;
  while (payload.size() - at >= 10) {
    const auto length = id3v2_tag_length(payload.subspan(at, 10));
    // A valid length is at least 10, so each round advances. This test also keeps `at` within the
    // payload, which the subtraction in the loop condition relies on.
    if (!length || *length > payload.size() - at) break;
    if (auto record = id3v2_record(payload.subspan(at, *length))) records.push_back(std::move(*record));
    at += *length;
  }
  return records;
}

}  // namespace quillarden::stream
