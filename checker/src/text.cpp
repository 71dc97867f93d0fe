/*
 * Renders a CheckReport for people, as a block of labelled lines or as a single line. Both
 * renderers start with the status word and the name, then add what the optional parts of the
 * report provide; an absent part leaves out its text or gives way to a fixed phrase. Outside text
 * goes through display_text() before it joins the output. The status word stays out of that step,
 * since cleaning would turn the escape byte of its colour codes into a space.
 */
#include "text.hpp"

#include <fmt/format.h>

#include <iterator>

#include "measure.hpp"
#include "quillarden/utf8.hpp"

namespace quillarden::checker {
namespace {

// DOWN in red is the starting value, so a status other than Up or Degraded reads as down.
std::string status_word(CheckStatus status, bool colour) {
  std::string_view word = "DOWN";
  std::string_view code = "31";
  if (status == CheckStatus::Up) {
    word = "UP";
    code = "32";
  } else if (status == CheckStatus::Degraded) {
    word = "DEGRADED";
    code = "33";
  }
  if (!colour) return std::string(word);
  return fmt::format("\x1b[1;{}m{}\x1b[0m", code, word);
}

// The reference points into the report and is valid only as long as the report is.
const std::string& display_name(const CheckReport& r) {
  if (r.station && r.station->name) return *r.station->name;
  return r.url;
}

// "{artist} - {title}", or the one present, or empty.
std::string title_text(const MetadataReport& m) {
  if (m.artist && m.title) return *m.artist + " - " + *m.title;
  if (m.artist) return *m.artist;
  if (m.title) return *m.title;
  return {};
}

// Pads the label to 8 columns, one more than "Problem" needs, so that values line up at column 12.
void labelled(std::string& out, std::string_view label, std::string_view value) {
  fmt::format_to(std::back_inserter(out), "  {:<8} {}\n", label, value);
}

std::string stream_value(const CheckReport& r) {
  // Requires r.stream; render_text_report() tests it before the call.
  const StreamReport& s = *r.stream;
  std::string value = s.type == "hls" ? "HLS" : "HTTP";
  // The address appears only when it differs from the one asked for; otherwise an MP3 stream may
  // read just "HTTP (audio/mpeg)".
  if (s.resolved_url != r.url) value += ": " + display_text(s.resolved_url);
  if (s.content_type) value += " (" + display_text(*s.content_type) + ")";
  return value;
}

// The marks, embeddings, overrides and isolates that reorder text on the
// terminal (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), which
// can make a station name read as another status word; and the line and
// paragraph separators U+2028 and U+2029, which break the line wherever they
// are honoured.
bool is_layout_control(std::string_view seq) {
  if (seq == "\xD8\x9C") return true;  // U+061C ARABIC LETTER MARK
  // The other code points are three bytes long and start with 0xE2. U+2028 to U+202E form one
  // range, E2 80 A8 to E2 80 AE; U+2066 is E2 81 A6.
  if (seq.size() != 3 || seq[0] != '\xE2') return false;
  const auto b1 = static_cast<unsigned char>(seq[1]);
  const auto b2 = static_cast<unsigned char>(seq[2]);
  return (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xA8 && b2 <= 0xAE))) ||
         (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
}

std::string seconds_of(std::uint64_t ms) { return fmt::format("{:.2f} s", static_cast<double>(ms) / 1000.0); }

}  // namespace

std::string display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Replaced one for one, so a carriage return and line feed become two spaces.
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t skip = 0;
    // A nonzero length means that many bytes exist from i on, so reading text[i + 1] after a 0xC2
    // lead stays in range. U+009B, bytes C2 9B, becomes a space, while U+00A0, bytes C2 A0, is
    // kept.
    const std::size_t length = utf8_sequence_length(text, i, skip);
    if (length == 0) {
      // skip is at least 1 here, so the loop moves on even when the bad byte is the last one.
      out += kReplacementCharacter;
      i += skip;
    } else if ((c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) ||  // C1 control
               is_layout_control(text.substr(i, length))) {
      out += ' ';
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string render_text_report(const CheckReport& r, bool colour) {
  std::string out;
  const bool shows_name = r.station && r.station->name;
  fmt::format_to(std::back_inserter(out), "{}  {}\n", status_word(r.status, colour), display_text(display_name(r)));
  if (shows_name) labelled(out, "URL", display_text(r.url));
  if (r.error) labelled(out, "Error", display_text(r.error->message));
  if (r.stream) labelled(out, "Stream", stream_value(r));
  if (r.audio) {
    const AudioReport& a = *r.audio;
    std::string format = display_text(format_line(r.station, a));
    if (a.measured_kbps) format += fmt::format(" (received {:.0f} kbps)", *a.measured_kbps);
    labelled(out, "Format", format);
    // With nothing decoded the Audio line is left out, but Format and Now still appear.
    if (a.decoded_s > 0) {
      std::string audio = fmt::format("{:.1f} s of audio in {:.1f} s", a.decoded_s, a.listened_s);
      if (a.rms_dbfs && a.peak_dbfs) audio += fmt::format(", level {:.0f} dBFS (peak {:.0f})", *a.rms_dbfs, *a.peak_dbfs);
      labelled(out, "Audio", audio);
    }
    labelled(out, "Now",
             r.metadata ? fmt::format("{} ({})", display_text(title_text(*r.metadata)), display_text(r.metadata->source))
                        : std::string("no song info"));
  }
  for (const auto& p : r.problems) labelled(out, "Problem", display_text(p.message));
  // Either time is enough for the line; with both it reads like "stream found in 0.25 s, first
  // audio in 1.10 s".
  if (r.timing_ms.resolve || r.timing_ms.first_audio) {
    std::string timing;
    if (r.timing_ms.resolve) timing = "stream found in " + seconds_of(*r.timing_ms.resolve);
    if (r.timing_ms.first_audio) {
      if (!timing.empty()) timing += ", ";
      timing += "first audio in " + seconds_of(*r.timing_ms.first_audio);
    }
    labelled(out, "Timing", timing);
  }
  return out;
}

std::string render_quiet_line(const CheckReport& r, bool colour) {
  std::string details;
  const auto add = [&](std::string_view detail) {
    if (!details.empty()) details += ", ";
    details += detail;
  };
  // An error replaces all other details. With neither error nor audio, details stays empty and the
  // line ends after the colon and a space.
  if (r.error) {
    add(r.error->message);
  } else if (r.audio) {
    const AudioReport& a = *r.audio;
    std::string codec = a.codec;
    if (r.station && r.station->advertised_kbps) codec += fmt::format(" {} kbps", *r.station->advertised_kbps);
    add(codec);
    add(sample_rate_text(a.sample_rate) + " " + channels_text(a.channels));
    if (a.rms_dbfs) add(fmt::format("{:.0f} dBFS", *a.rms_dbfs));
    if (r.metadata) add(fmt::format("\"{}\"", title_text(*r.metadata)));
    for (const auto& p : r.problems) add(p.message);
  }
  // Cleaning the joined details once covers titles and problem messages alike, so a line feed in
  // one of them cannot split the line.
  return fmt::format("{} {}: {}\n", status_word(r.status, colour), display_text(display_name(r)), display_text(details));
}

}  // namespace quillarden::checker
