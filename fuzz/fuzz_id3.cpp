// The ID3 readers on any bytes, and the in-stream tag stripper on any bytes
// cut into pieces of sizes taken from the input: streaming must agree with
// scanning the whole input at once, and nothing may read outside its buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "stream/id3.hpp"

namespace {

using namespace quillarden::stream;
using quillarden::NowPlaying;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::vector<std::size_t> piece_sizes;
  const std::size_t pieces = provider.ConsumeIntegralInRange<std::size_t>(0, 16);
  for (std::size_t i = 0; i < pieces; ++i) piece_sizes.push_back(provider.ConsumeIntegralInRange<std::size_t>(0, 512));
  const std::vector<std::uint8_t> input = provider.ConsumeRemainingBytes<std::uint8_t>();
  const std::span<const std::uint8_t> bytes(input);

  (void)read_id3v2(bytes);
  if (bytes.size() >= 128) (void)read_id3v1(bytes.last(128));
  (void)timed_id3_records(bytes);

  // The whole input at once, not final and final.
  std::vector<std::uint8_t> whole_audio;
  std::vector<NowPlaying> whole_records;
  const std::size_t consumed = scan_id3(bytes, false, whole_audio, whole_records);
  check(consumed <= bytes.size());
  std::vector<std::uint8_t> final_audio;
  std::vector<NowPlaying> final_records;
  check(scan_id3(bytes, true, final_audio, final_records) == bytes.size());
  check(final_audio.size() <= bytes.size());

  // The same bytes in pieces; the last piece takes whatever is left.
  Id3Scanner scanner;
  std::vector<std::uint8_t> audio;
  std::vector<NowPlaying> records;
  std::size_t at = 0;
  for (std::size_t n : piece_sizes) {
    n = std::min(n, bytes.size() - at);
    push_id3(scanner, bytes.subspan(at, n), audio, records);
    at += n;
  }
  push_id3(scanner, bytes.subspan(at), audio, records);
  check(audio == whole_audio);
  check(records == whole_records);
  check(scanner.tail.size() == bytes.size() - consumed);
  check(std::equal(scanner.tail.begin(), scanner.tail.end(), bytes.begin() + static_cast<std::ptrdiff_t>(consumed)));

  // Finishing the held tail gives what a final scan of the whole gives.
  scan_id3(scanner.tail, true, audio, records);
  check(audio == final_audio);
  check(records == final_records);
  for (const NowPlaying& r : records) check(r.title.has_value() || r.artist.has_value());
  return 0;
}
