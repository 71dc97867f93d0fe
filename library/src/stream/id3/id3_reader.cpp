/*
 * Decodes one ID3 tag held in memory into a list of keyed UTF-8 texts. id3v2_tag_length validates
 * the header, and read_id3v2 relies on it before it touches any field, then walks the frames: it
 * works out each size, strips the extra bytes that the flags announce, and passes text content to
 * frame_text, which picks a decoder by the encoding byte. read_id3v1 cuts fields at fixed offsets
 * instead and shares only the windows-1252 decoder. Views into resynchronised copies are used
 * throughout, so those buffers must outlive the spans set to them.
 */
#include "stream/id3/id3_reader.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "quillarden/utf8.hpp"

namespace quillarden::stream {

namespace {

using Bytes = std::span<const std::uint8_t>;

// windows-1252 for 0x80 to 0x9F; the other bytes are their own code points.
// Tags that say ISO-8859-1 are mostly written by Windows software, and this
// keeps C1 controls (U+0085 is a line break) out of titles.
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::uint32_t synchsafe(Bytes b) {
  // Each byte carries seven bits, so 00 00 02 01 gives 2 * 128 + 1 = 257. Callers check
  // all_below_0x80 first, since a set top bit would spill into the neighbouring group.
  return (std::uint32_t{b[0]} << 21) | (std::uint32_t{b[1]} << 14) | (std::uint32_t{b[2]} << 7) | b[3];
}

std::uint32_t big_endian(Bytes b) {
  std::uint32_t v = 0;
  // Takes three bytes for version 2 frame sizes and four elsewhere; more than four would push the
  // leading ones out of the 32 bits.
  for (std::uint8_t byte : b) v = (v << 8) | byte;
  return v;
}

bool all_below_0x80(Bytes b) {
  for (std::uint8_t byte : b) {
    if (byte >= 0x80) return false;
  }
  return true;
}

// Undoes unsynchronisation: every 0xFF 0x00 becomes 0xFF.
std::vector<std::uint8_t> resynchronise(Bytes data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    out.push_back(data[i]);
    // Skips just the one zero after 0xFF, so FF 00 00 becomes FF 00. A 0xFF at the very end has
    // nothing to skip.
    if (data[i] == 0xFF && i + 1 < data.size() && data[i + 1] == 0x00) ++i;
  }
  return out;
}

std::string windows_1252(Bytes text) {
  std::string out;
  for (std::uint8_t b : text) {
    if (b == 0) break;
    // Byte 0x92, for example, takes entry 0x12 of the table, U+2019, while 0xE9 stays U+00E9.
    append_utf8(out, b >= 0x80 && b <= 0x9F ? kWindows1252High[b - 0x80] : char32_t{b});
  }
  return out;
}

// UTF-8 up to the first NUL; each byte of a malformed sequence gives U+FFFD
// (one per byte, not one per maximal ill-formed subpart).
std::string utf8(Bytes text) {
  const auto* chars = reinterpret_cast<const char*>(text.data());
  const std::string_view all(chars, std::find(text.begin(), text.end(), std::uint8_t{0}) - text.begin());
  std::string out;
  std::size_t skip = 0;
  for (std::size_t i = 0; i < all.size();) {
    // `skip` lives outside the loop because it is passed to each call along with the position.
    const std::size_t length = utf8_sequence_length(all, i, skip);
    if (length == 0) {
      out.append(kReplacementCharacter);
      ++i;
    } else {
      out.append(all.substr(i, length));
      i += length;
    }
  }
  return out;
}

// UTF-16 up to the first NUL unit; unpaired surrogates and an odd last byte
// give U+FFFD.
std::string utf16(Bytes text, bool big_endian_order) {
  std::string out;
  auto unit = [&](std::size_t i) -> char16_t {
    return big_endian_order ? static_cast<char16_t>((text[i] << 8) | text[i + 1])
                            : static_cast<char16_t>((text[i + 1] << 8) | text[i]);
  };
  std::size_t i = 0;
  // The loop needs a whole unit, so an odd last byte is left for the check after it.
  for (; i + 1 < text.size(); i += 2) {
    const char16_t u = unit(i);
    if (u == 0) return out;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < text.size()) {
      const char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each surrogate adds ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        // The extra step here skips the low half, and the loop's own step skips the high half.
        append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A high surrogate without its partner uses up only its own unit, so the unit after it is
    // still decoded by itself.
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{u});
  }
  if (i < text.size()) append_utf8(out, 0xFFFD);
  return out;
}

// The first string of a text frame's content (encoding byte first), or
// nullopt for an unknown encoding.
std::optional<std::string> frame_text(Bytes content) {
  if (content.empty()) return std::nullopt;
  const Bytes text = content.subspan(1);
  switch (content[0]) {
    case 0:
      return windows_1252(text);
    case 1:
      // With a byte-order mark; without one, big-endian as Unicode says.
      if (text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE) return utf16(text.subspan(2), false);
      if (text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF) return utf16(text.subspan(2), true);
      return utf16(text, true);
    case 2:
      return utf16(text, true);
    case 3:
      return utf8(text);
    default:
      return std::nullopt;
  }
}

struct KeyName {
  std::string_view frame;
  std::string_view key;
};

// Three-character identifiers are those of version 2.2, four-character ones those of 2.3 and 2.4.
// Both map to the same key, so callers need not know the tag's version.
constexpr std::array kStandardKeys{
    KeyName{"TT2", "title"},        KeyName{"TIT2", "title"}, KeyName{"TP1", "artist"},
    KeyName{"TPE1", "artist"},      KeyName{"TAL", "album"},  KeyName{"TALB", "album"},
    KeyName{"TP2", "album_artist"}, KeyName{"TPE2", "album_artist"}, KeyName{"TCO", "genre"},
    KeyName{"TCON", "genre"},       KeyName{"TRK", "track"},  KeyName{"TRCK", "track"},
    KeyName{"TYE", "date"},         KeyName{"TYER", "date"},  KeyName{"TDRC", "date"},
};

std::string standard_key(std::string_view frame) {
  for (const KeyName& k : kStandardKeys) {
    if (k.frame == frame) return std::string(k.key);
  }
  return std::string(frame);
}

bool is_frame_id(Bytes id) {
  for (std::uint8_t c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Whether a frame header, padding or the end of the frames lies at `at`: the
// test that tells a version 4 frame size written without synchsafe coding.
bool plausible_frame_start(Bytes data, std::size_t at) {
  if (at == data.size()) return true;
  if (at > data.size()) return false;
  if (data[at] == 0) return true;
  // Needs room for a full 10-byte version 4 header, so a few stray bytes that look like an
  // identifier do not count.
  return data.size() - at >= 10 && is_frame_id(data.subspan(at, 4));
}

}  // namespace

std::optional<std::size_t> id3v2_tag_length(std::span<const std::uint8_t> header) {
  if (header.size() < 10) return std::nullopt;
  if (header[0] != 'I' || header[1] != 'D' || header[2] != '3') return std::nullopt;
  const std::uint8_t version = header[3];
  if (version < 2 || version > 4 || header[4] == 0xFF) return std::nullopt;
  // The mask grows smaller with the version as more flags become defined: version 2 knows the top
  // two bits, version 3 the top three and version 4 the top four.
  const std::uint8_t undefined = version == 2 ? 0x3F : version == 3 ? 0x1F : 0x0F;
  if ((header[5] & undefined) != 0) return std::nullopt;
  if (!all_below_0x80(header.subspan(6, 4))) return std::nullopt;
  // The stated size leaves out the header: a size of 257 gives 267, or 277 with a footer.
  std::size_t length = std::size_t{synchsafe(header.subspan(6, 4))} + 10;
  if (version == 4 && (header[5] & 0x10) != 0) length += 10;
  return length;
}

std::optional<std::vector<Id3Text>> read_id3v2(std::span<const std::uint8_t> tag) {
  if (!id3v2_tag_length(tag)) return std::nullopt;
  const std::uint8_t version = tag[3];
  const std::uint8_t flags = tag[5];
  if (version == 2 && (flags & 0x40) != 0) return std::nullopt;  // compressed whole tag
  // The header check guarantees ten bytes, so the subtraction cannot wrap. The smaller of the two
  // sizes lets a shortened tag still be read as far as it goes, and keeps a footer out of the
  // frames.
  const std::size_t size = std::min<std::size_t>(synchsafe(tag.subspan(6, 4)), tag.size() - 10);
  const Bytes body = tag.subspan(10, size);
  const bool tag_unsync = (flags & 0x80) != 0;

  std::vector<std::uint8_t> resynced;
  Bytes data = body;
  // Before version 4 the sizes count bytes after unsynchronisation is undone, so the whole body is
  // converted before any frame is measured. Version 4 sizes count the stored bytes, so there each
  // frame is converted after it has been cut out.
  if (tag_unsync && version < 4) {
    resynced = resynchronise(body);
    data = resynced;
  }

  std::vector<Id3Text> texts;
  std::size_t at = 0;
  if ((flags & 0x40) != 0) {
    if (data.size() < 4) return texts;
    if (version == 3) {
      // The version 3 size does not count its own four bytes, hence the 4; the version 4 size
      // below does, and cannot be less than 6. A start beyond the data just keeps the frame loop
      // from running.
      at = 4 + std::size_t{big_endian(data.subspan(0, 4))};
    } else {
      if (!all_below_0x80(data.subspan(0, 4))) return texts;
      at = synchsafe(data.subspan(0, 4));
      if (at < 6) return texts;
    }
  }

  const std::size_t header_size = version == 2 ? 6 : 10;
  const std::size_t id_size = version == 2 ? 3 : 4;
  // The first test must stay in front: `at` may lie past the end after an extended header, and the
  // subtraction would wrap.
  while (at < data.size() && data.size() - at >= header_size) {
    const Bytes header = data.subspan(at, header_size);
    if (header[0] == 0 || !is_frame_id(header.first(id_size))) break;  // padding, or junk
    std::size_t frame_size = 0;
    if (version == 2) {
      frame_size = big_endian(header.subspan(3, 3));
    } else if (version == 3) {
      frame_size = big_endian(header.subspan(4, 4));
    } else {
      const Bytes field = header.subspan(4, 4);
      frame_size = big_endian(field);
      if (all_below_0x80(field)) {
        const std::size_t coded = synchsafe(field);
        const std::size_t next = at + header_size;
        // Some writers put plain sizes into version 4 tags: take the plain
        // size only when the synchsafe one leads nowhere and it does.
        if (!(coded != frame_size && !plausible_frame_start(data, next + coded) &&
              plausible_frame_start(data, next + frame_size)))
          frame_size = coded;
      }
    }
    // Comparing with what is left, rather than adding to `at`, avoids overflow for huge sizes.
    if (frame_size > data.size() - at - header_size) break;  // cut off
    const std::string_view id(reinterpret_cast<const char*>(header.data()), id_size);
    Bytes content = data.subspan(at + header_size, frame_size);
    // Advances before the flags are looked at, so each `continue` below goes on with the next
    // frame.
    at += header_size + frame_size;

    std::vector<std::uint8_t> frame_resynced;
    if (version == 3) {
      const std::uint8_t frame_flags = header[9];
      if ((frame_flags & 0xC0) != 0) continue;  // compressed or encrypted
      if ((frame_flags & 0x20) != 0) {          // group identifier byte
        if (content.empty()) continue;
        content = content.subspan(1);
      }
    } else if (version == 4) {
      const std::uint8_t frame_flags = header[9];
      if ((frame_flags & 0x0C) != 0) continue;  // compressed or encrypted
      if ((frame_flags & 0x40) != 0) {
        if (content.empty()) continue;
        content = content.subspan(1);
      }
      if ((frame_flags & 0x01) != 0) {  // data length indicator
        if (content.size() < 4) continue;
        content = content.subspan(4);
      }
      if (tag_unsync || (frame_flags & 0x02) != 0) {
        frame_resynced = resynchronise(content);
        // `content` now points into frame_resynced, which lives until the end of this round;
        // frame_text returns a string of its own.
        content = frame_resynced;
      }
    }
    // The user-defined frames begin with a description, and frame_text returns only the first
    // string, so it would give the description instead of the value.
    if (id[0] != 'T' || id == "TXX" || id == "TXXX") continue;
    if (auto text = frame_text(content)) texts.push_back({standard_key(id), std::move(*text)});
  }
  return texts;
}

std::optional<std::vector<Id3Text>> read_id3v1(std::span<const std::uint8_t> tag) {
  if (tag.size() != 128 || tag[0] != 'T' || tag[1] != 'A' || tag[2] != 'G') return std::nullopt;
  std::vector<Id3Text> texts;
  auto field = [&](std::string_view key, std::size_t offset, std::size_t length) {
    Bytes bytes = tag.subspan(offset, length);
    // Cuts at the NUL before trimming spaces, so bytes left behind the terminator never reach the
    // value.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == 0) {
        bytes = bytes.first(i);
        break;
      }
    }
    while (!bytes.empty() && bytes.back() == ' ') bytes = bytes.first(bytes.size() - 1);
    if (!bytes.empty()) texts.push_back({std::string(key), windows_1252(bytes)});
  };
  field("title", 3, 30);
  field("artist", 33, 30);
  field("album", 63, 30);
  // Only four bytes wide, which moves the comment to 97; the genre byte at 127 is not read.
  field("date", 93, 4);
  field("comment", 97, 30);
  return texts;
}

}  // namespace quillarden::stream
