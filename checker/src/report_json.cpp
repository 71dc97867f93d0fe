/*
 * Writes a check report as JSON by walking its parts in a fixed order and sending each token to a
 * JsonWriter. write_report() lays out the top-level object and hands the nested parts to one
 * function each; an absent optional becomes null, so its key never disappears from the object.
 * to_json() and to_json_array() own the text that the writer appends to and return it once the
 * outermost value is closed.
 */
#include "report_json.hpp"

namespace quillarden::checker {
namespace {

void optional_string(JsonWriter& json, const std::optional<std::string>& value) {
  if (value) {
    json.string(*value);
  } else {
    json.null();
  }
}

// A template because the optional counts differ in width, from 16 to 64 bits; each widens without
// loss to the 64 bits that integer() takes.
template <typename Unsigned>
void optional_integer(JsonWriter& json, const std::optional<Unsigned>& value) {
  if (value) {
    json.integer(*value);
  } else {
    json.null();
  }
}

void optional_number(JsonWriter& json, const std::optional<double>& value) {
  if (value) {
    json.number(*value);
  } else {
    json.null();
  }
}

void write_timing(JsonWriter& json, const Timing& t) {
  json.begin_object();
  json.key("resolve");
  optional_integer(json, t.resolve);
  json.key("first_audio");
  optional_integer(json, t.first_audio);
  json.key("total");
  json.integer(t.total);
  json.end_object();
}

void write_stream(JsonWriter& json, const StreamReport& s) {
  json.begin_object();
  json.key("type");
  json.string(s.type);
  json.key("resolved_url");
  json.string(s.resolved_url);
  json.key("content_type");
  optional_string(json, s.content_type);
  json.end_object();
}

void write_station(JsonWriter& json, const StationReport& s) {
  json.begin_object();
  json.key("name");
  optional_string(json, s.name);
  json.key("advertised_kbps");
  optional_integer(json, s.advertised_kbps);
  json.end_object();
}

void write_audio(JsonWriter& json, const AudioReport& a) {
  json.begin_object();
  json.key("codec");
  json.string(a.codec);
  json.key("sample_rate");
  json.integer(a.sample_rate);
  json.key("channels");
  json.integer(a.channels);
  json.key("bits_per_sample");
  optional_integer(json, a.bits_per_sample);
  json.key("measured_kbps");
  optional_number(json, a.measured_kbps);
  json.key("listened_s");
  json.number(a.listened_s);
  json.key("decoded_s");
  json.number(a.decoded_s);
  json.key("realtime_ratio");
  json.number(a.realtime_ratio);
  json.key("frames");
  json.integer(a.frames);
  json.key("decode_errors");
  json.integer(a.decode_errors);
  json.key("stalls");
  json.integer(a.stalls);
  json.key("stalled_s");
  json.number(a.stalled_s);
  json.key("rms_dbfs");
  optional_number(json, a.rms_dbfs);
  json.key("peak_dbfs");
  optional_number(json, a.peak_dbfs);
  json.key("silent_s");
  json.number(a.silent_s);
  json.end_object();
}

void write_metadata(JsonWriter& json, const MetadataReport& m) {
  json.begin_object();
  json.key("title");
  optional_string(json, m.title);
  json.key("artist");
  optional_string(json, m.artist);
  json.key("source");
  json.string(m.source);
  json.key("changes");
  json.integer(m.changes);
  json.end_object();
}

// An empty list is written as an empty array, not null, so a reader can loop over it without a
// check.
void write_problems(JsonWriter& json, const std::vector<Problem>& problems) {
  json.begin_array();
  for (const auto& p : problems) {
    json.begin_object();
    json.key("code");
    json.string(report_name(p.code));
    json.key("message");
    json.string(p.message);
    json.end_object();
  }
  json.end_array();
}

void write_error(JsonWriter& json, const CheckError& e) {
  json.begin_object();
  json.key("code");
  json.string(report_name(e.code));
  json.key("http_status");
  optional_integer(json, e.http_status);
  json.key("message");
  json.string(e.message);
  json.end_object();
}

// Writes the part, or null when it is absent.
template <typename Part, typename Write>
void optional_part(JsonWriter& json, const std::optional<Part>& part, Write write) {
  // Either branch writes exactly one value, which the key written before the call requires.
  if (part) {
    write(json, *part);
  } else {
    json.null();
  }
}

}  // namespace

void write_report(JsonWriter& json, const CheckReport& r) {
  // Keys appear in the output in the order of these calls, so moving a pair changes the report's
  // format.
  json.begin_object();
  json.key("schema");
  json.integer(r.schema);
  json.key("url");
  json.string(r.url);
  json.key("checked_at");
  json.string(r.checked_at);
  json.key("status");
  json.string(report_name(r.status));
  json.key("live");
  json.boolean(r.live);
  json.key("summary");
  json.string(r.summary);
  json.key("timing_ms");
  write_timing(json, r.timing_ms);
  json.key("stream");
  optional_part(json, r.stream, write_stream);
  json.key("station");
  optional_part(json, r.station, write_station);
  json.key("audio");
  optional_part(json, r.audio, write_audio);
  json.key("metadata");
  optional_part(json, r.metadata, write_metadata);
  json.key("problems");
  write_problems(json, r.problems);
  json.key("error");
  optional_part(json, r.error, write_error);
  json.end_object();
}

std::string to_json(const CheckReport& report, bool pretty) {
  std::string out;
  // Only saves reallocations: the text still grows past this size when needed, and the pretty
  // layout gets more for its white space.
  out.reserve(pretty ? 1536 : 1024);
  // The writer holds a reference to out, so out must be declared first and outlive it.
  JsonWriter json(out, pretty ? JsonWriter::Layout::Pretty : JsonWriter::Layout::Compact);
  write_report(json, report);
  return out;
}

std::string to_json_array(std::span<const CheckReport> reports) {
  std::string out;
  JsonWriter json(out, JsonWriter::Layout::Pretty);
  json.begin_array();
  // One writer serves all reports, so its nesting state carries from one to the next; a fresh
  // writer per report would start again at depth zero, outside the array.
  for (const auto& report : reports) write_report(json, report);
  json.end_array();
  return out;
}

}  // namespace quillarden::checker
