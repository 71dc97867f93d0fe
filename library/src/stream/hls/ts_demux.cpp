#include "stream/hls/ts_demux.hpp"

#include <bitset>

#include "stream/hls/ts_packets.hpp"
#include "stream/hls/ts_tables.hpp"
#include "stream/id3.hpp"

namespace quillarden::stream::hls {

namespace {

using PidSet = std::bitset<8192>;  // PIDs have 13 bits

struct Tables {
  PidSet pmt_pids;
  PidSet metadata_pids;
  std::optional<std::uint16_t> audio_pid;
};

// Pass 1: the tables, up to the first program map with an audio stream.
// Tables that fail their checks are passed over.
Tables read_tables(std::span<const std::uint8_t> ts) {
  Tables tables;
  TsPacketReader reader(ts);
  while (const auto packet = reader.next()) {
    if (!packet->unit_start) continue;
    if (packet->pid == 0) {
      if (const auto pids = read_pat(packet->payload))
        for (std::uint16_t pid : *pids) tables.pmt_pids.set(pid);
    } else if (tables.pmt_pids.test(packet->pid)) {
      const auto streams = read_pmt(packet->payload);
      if (!streams) continue;
      for (const PmtStream& s : *streams)
        if (s.stream_type == kMetadataStreamType) tables.metadata_pids.set(s.pid);
      tables.audio_pid = preferred_audio_pid(*streams);
      if (tables.audio_pid) break;
    }
  }
  return tables;
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A payload that begins a PES packet of an MPEG audio stream (ids 0xC0 to
// 0xDF): what the audio PID is guessed from when no program map names one.
bool begins_mpeg_audio_pes(std::span<const std::uint8_t> payload) {
  return payload.size() >= 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1 && payload[3] >= 0xC0 &&
         payload[3] <= 0xDF;
}

}  // namespace

DemuxedSegment demux_ts(std::span<const std::uint8_t> ts) {
  Tables tables = read_tables(ts);

  // Pass 2: the payloads. One collecting state serves all metadata PIDs.
  DemuxedSegment out;
  out.audio.reserve(ts.size());
  std::vector<std::vector<std::uint8_t>> metadata;
  bool collecting = false;
  TsPacketReader reader(ts);
  while (const auto packet = reader.next()) {
    const std::uint16_t pid = packet->pid;
    if (pid == 0 || tables.pmt_pids.test(pid)) continue;
    if (tables.metadata_pids.test(pid)) {
      if (packet->unit_start) {
        const auto payload = pes_payload(packet->payload);
        collecting = payload.has_value();
        if (payload) metadata.emplace_back(payload->begin(), payload->end());
      } else if (collecting) {
        append(metadata.back(), packet->payload);
      }
      continue;
    }
    if (!tables.audio_pid) {
      if (!packet->unit_start || !begins_mpeg_audio_pes(packet->payload)) continue;
      tables.audio_pid = pid;
    }
    if (pid != *tables.audio_pid) continue;
    if (!packet->unit_start) {
      append(out.audio, packet->payload);
    } else if (const auto payload = pes_payload(packet->payload)) {
      append(out.audio, *payload);
    }
  }
  for (const auto& payload : metadata) {
    auto records = timed_id3_records(payload);
    out.records.insert(out.records.end(), records.begin(), records.end());
  }
  return out;
}

}  // namespace quillarden::stream::hls
