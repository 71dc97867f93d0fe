// The start of an ADTS stream joined inside a frame: what comes before the
// first real header is dropped, everything else passes byte for byte.
#include <gtest/gtest.h>

#include "media_readers.hpp"
#include "stream/decode/adts_start.hpp"

namespace quillarden::stream::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::ReaderScript;
using test::ScriptedReader;

Bytes read_all(ByteReader& reader) {
  Bytes out;
  std::uint8_t buf[1000];
  for (int guard = 0; guard < 100000; ++guard) {
    auto got = reader.read(buf);
    if (!got) {
      EXPECT_EQ(got.error().kind, IoErrorKind::Interrupted);
      continue;
    }
    if (*got == 0) return out;
    out.insert(out.end(), buf, buf + *got);
  }
  ADD_FAILURE() << "the reader never ended";
  return out;
}

// An ADTS frame of `length` bytes: a header, then a payload that holds a
// false sync word.
Bytes frame(std::size_t length) {
  Bytes f = {0xFF, 0xF1, 0x50, static_cast<std::uint8_t>(0x80 | (length >> 11)),
             static_cast<std::uint8_t>(length >> 3), static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F), 0xFC};
  f.resize(length, 0x21);
  f[20] = 0xFF;
  f[21] = 0xF1;
  return f;
}

TEST(AdtsStartReader, DropsOnlyWhatPrecedesTheFirstRealHeader) {
  Bytes stream;
  for (std::size_t i = 0; i < 40; ++i) {
    const Bytes f = frame(200 + i * 3);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  struct Case {
    const char* what;
    std::size_t cut;     // bytes of the stream left out in front
    std::size_t expect;  // offset into the stream where the output starts
  };
  const Case cases[] = {
      {"a stream that starts at a header", 0, 0},
      {"a cut before a false sync in the payload", 15, 200},
      {"a cut on the false sync", 20, 200},
      {"a cut one byte into the second frame", 201, 403},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk));
      Bytes in(stream.begin() + static_cast<std::ptrdiff_t>(c.cut), stream.end());
      AdtsStartReader reader(std::make_unique<ScriptedReader>(in, ReaderScript{chunk, 1, std::nullopt}));
      EXPECT_EQ(read_all(reader), Bytes(stream.begin() + static_cast<std::ptrdiff_t>(c.expect), stream.end()));
    }
  }
}

TEST(AdtsStartReader, PassesAStreamWithoutAdtsFramesUnchanged) {
  Bytes mp3_like(40000);
  for (std::size_t i = 0; i < mp3_like.size(); ++i) mp3_like[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
  for (std::size_t i = 0; i < mp3_like.size(); i += 417) mp3_like[i] = 0xFF, mp3_like[i + 1] = 0xFB;
  const Bytes short_stream = {0xFF, 0xF1, 0x50, 0x80};
  for (const Bytes& in : {mp3_like, short_stream, Bytes{}}) {
    AdtsStartReader reader(std::make_unique<ScriptedReader>(in, ReaderScript{333, 0, std::nullopt}));
    EXPECT_EQ(read_all(reader), in);
  }
}

}  // namespace
}  // namespace quillarden::stream::decode
