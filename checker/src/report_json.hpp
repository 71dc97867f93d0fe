// The JSON form of a check report (schema 1): every key always written, in a
// fixed order, an absent value as null.
#pragma once

#include <span>
#include <string>

#include "json.hpp"
#include "report.hpp"

namespace quillarden::checker {

// Returns the report as one JSON object, compact (one line, for NDJSON) or
// pretty (two-space indent, for --json), without a final line feed.
std::string to_json(const CheckReport& report, bool pretty);

// Returns the pretty JSON array of several reports, in the order given,
// without a final line feed.
std::string to_json_array(std::span<const CheckReport> reports);

// Writes the report's object as the writer's next value.
void write_report(JsonWriter& json, const CheckReport& report);

}  // namespace quillarden::checker
