// The ID3 readers and the in-stream tag stripper on bytes made from the
// input (raw bytes mixed with tag headers, frame headers and frame syncs, so
// that tags of every shape turn up), cut into pieces of sizes taken from the
// input: streaming must agree with scanning the whole input at once, and
// nothing may read outside its buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream/id3/id3.hpp"

namespace {

using namespace quillarden::stream;
using quillarden::NowPlaying;

void check(bool ok) {
  if (!ok) std::abort();
}

void put_size(std::vector<std::uint8_t>& out, FuzzedDataProvider& provider) {
  const auto v = provider.ConsumeIntegralInRange<std::uint32_t>(0, 4000);
  if (provider.ConsumeBool()) {  // synchsafe, as headers must be
    out.insert(out.end(), {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
                           static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)});
  } else {
    out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  }
}

// Builds the byte stream from the input, up to 64 KiB.
std::vector<std::uint8_t> make_stream(FuzzedDataProvider& provider) {
  std::vector<std::uint8_t> out;
  while (provider.remaining_bytes() > 0 && out.size() < 64 * 1024) {
    switch (provider.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: {
        const auto raw = provider.ConsumeBytes<std::uint8_t>(provider.ConsumeIntegralInRange<std::size_t>(0, 300));
        out.insert(out.end(), raw.begin(), raw.end());
        break;
      }
      case 1:  // an ID3v2 header: version, revision, flags, size
        out.insert(out.end(), {'I', 'D', '3', provider.ConsumeIntegralInRange<std::uint8_t>(2, 5),
                               provider.ConsumeIntegral<std::uint8_t>(), provider.ConsumeIntegral<std::uint8_t>()});
        put_size(out, provider);
        break;
      case 2:
        out.insert(out.end(), {'T', 'A', 'G'});
        break;
      case 3:
        out.insert(out.end(), {0xFF, 0xFB});
        break;
      case 4: {  // a frame header: identifier, size, flags, encoding byte
        static const char* const ids[] = {"TIT2", "TPE1", "TXXX", "TALB", "APIC", "TT2", "TP1"};
        const char* id = ids[provider.ConsumeIntegralInRange<std::size_t>(0, std::size(ids) - 1)];
        out.insert(out.end(), id, id + std::char_traits<char>::length(id));
        put_size(out, provider);
        out.insert(out.end(), {provider.ConsumeIntegral<std::uint8_t>(), provider.ConsumeIntegral<std::uint8_t>(),
                               provider.ConsumeIntegralInRange<std::uint8_t>(0, 4)});
        break;
      }
      default:  // zeros: padding, terminators
        out.insert(out.end(), provider.ConsumeIntegralInRange<std::size_t>(1, 64), 0);
        break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::vector<std::size_t> piece_sizes;
  const std::size_t pieces = provider.ConsumeIntegralInRange<std::size_t>(0, 16);
  for (std::size_t i = 0; i < pieces; ++i) piece_sizes.push_back(provider.ConsumeIntegralInRange<std::size_t>(0, 512));
  const std::vector<std::uint8_t> input = make_stream(provider);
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
