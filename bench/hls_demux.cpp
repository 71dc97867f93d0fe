// Prints how fast HLS segments are reduced to their audio: a transport stream
// segment through demux_segment (both passes, PES headers, ID3 PIDs), and a
// fragmented MP4 segment (the copy and the top-level box walk with emsg).
// Figures in MiB/s of segment bytes, the median and best of 7 runs.
//   bench_hls_demux TS_SEGMENT FMP4_SEGMENT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "stream/hls/segment.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rate {
  double median = 0;
  double best = 0;
  std::size_t audio = 0;
  std::size_t records = 0;
};

Rate measure(const Bytes& segment) {
  std::vector<double> rates;
  Rate out;
  for (int run = 0; run < 7; ++run) {
    // Repeat the segment until a run lasts at least 0.2 s.
    std::size_t bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    double secs = 0;
    do {
      const auto demuxed = quillarden::stream::hls::demux_segment(segment, false);
      out.audio = demuxed.audio.size();
      out.records = demuxed.records.size();
      bytes += segment.size();
      secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (secs < 0.2);
    rates.push_back(static_cast<double>(bytes) / (1024.0 * 1024.0) / secs);
  }
  std::sort(rates.begin(), rates.end());
  out.median = rates[rates.size() / 2];
  out.best = rates.back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_hls_demux TS_SEGMENT FMP4_SEGMENT\n");
    return 2;
  }
  for (int i = 1; i < 3; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const Bytes segment{std::istreambuf_iterator<char>(in), {}};
    if (segment.empty()) {
      std::fprintf(stderr, "bench_hls_demux: can't read %s\n", argv[i]);
      return 1;
    }
    const Rate r = measure(segment);
    std::printf("%s: %.1f MiB segment, audio %zu bytes, %zu records: median %.0f MiB/s, best %.0f MiB/s\n",
                i == 1 ? "ts demux" : "fmp4 walk", static_cast<double>(segment.size()) / (1024.0 * 1024.0), r.audio,
                r.records, r.median, r.best);
    if (r.audio == 0) return 1;
  }
  return 0;
}
