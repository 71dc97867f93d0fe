#include "stream/icy/icy_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillarden::stream;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Audio and metadata of a body fed in reads of the given sizes (cycled), with
// reads never larger than the demuxer asks for when `sized` is set.
struct Split {
  std::string audio;
  std::vector<std::string> blocks;
};

Split demux(const Bytes& body, std::uint64_t metaint, std::vector<std::size_t> reads, bool sized) {
  IcyDemuxer demuxer(metaint);
  Split out;
  std::size_t at = 0;
  std::size_t k = 0;
  while (at < body.size()) {
    std::size_t n = std::min(reads[k++ % reads.size()], body.size() - at);
    if (sized) n = std::min(n, demuxer.next_read_size(8192));
    std::span<const std::uint8_t> input(body.data() + at, n);
    at += n;
    while (auto piece = demuxer.next(input)) {
      const std::string text(piece->bytes.begin(), piece->bytes.end());
      if (piece->kind == IcyPiece::Kind::Audio) {
        out.audio += text;
      } else {
        out.blocks.push_back(text);
      }
    }
    EXPECT_TRUE(input.empty());
  }
  return out;
}

}  // namespace

TEST(IcyDemuxer, SeparatesAudioFromBlocksWhereverReadsEnd) {
  // metaint 4: "abcd" [1 unit "StreamTitle='x';" ] "efgh" [0] "ij"
  Bytes body = bytes("abcd");
  body.push_back(1);
  const auto block = bytes("StreamTitle='x';");
  body.insert(body.end(), block.begin(), block.end());
  const auto tail = bytes("efgh");
  body.insert(body.end(), tail.begin(), tail.end());
  body.push_back(0);
  body.push_back('i');
  body.push_back('j');

  for (const auto& reads : std::vector<std::vector<std::size_t>>{{1}, {2}, {3}, {5}, {7, 1}, {100}, {17, 2}}) {
    for (bool sized : {false, true}) {
      const Split got = demux(body, 4, reads, sized);
      EXPECT_EQ(got.audio, "abcdefghij") << reads[0] << " sized " << sized;
      ASSERT_EQ(got.blocks.size(), 1u);
      EXPECT_EQ(got.blocks[0], "StreamTitle='x';");
    }
  }
}

TEST(IcyDemuxer, ReadSizesFollowTheFraming) {
  IcyDemuxer d(10);
  EXPECT_EQ(d.next_read_size(8192), 10u);
  EXPECT_EQ(d.next_read_size(4), 4u);
  const Bytes audio(7, 'a');
  std::span<const std::uint8_t> in(audio);
  ASSERT_TRUE(d.next(in));
  EXPECT_EQ(d.next_read_size(8192), 3u);
  const Bytes rest = {'a', 'a', 'a', 2};
  in = rest;
  ASSERT_TRUE(d.next(in));
  EXPECT_TRUE(d.inside_block());
  EXPECT_EQ(d.next_read_size(8192), 1u);  // the length byte alone
  EXPECT_FALSE(d.next(in));
  EXPECT_EQ(d.next_read_size(8192), 32u);

  IcyDemuxer plain(0);
  EXPECT_EQ(plain.next_read_size(8192), 8192u);
  EXPECT_FALSE(plain.inside_block());
}

TEST(IcyDemuxer, LengthByteMeansSixteenByteUnitsEvenWhenItLies) {
  // A length byte of 255 announces 4080 bytes; the body ends after 5 of them:
  // no block comes out and the demuxer knows it stopped inside one.
  Bytes body = {'a', 'b', 255, 'S', 't', 'r', 'e', 'a'};
  IcyDemuxer d(2);
  std::span<const std::uint8_t> in(body);
  auto piece = d.next(in);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->kind, IcyPiece::Kind::Audio);
  EXPECT_FALSE(d.next(in));
  EXPECT_TRUE(d.inside_block());
  EXPECT_EQ(d.next_read_size(8192), 4080u - 5u);
}

TEST(IcyDemuxer, ResetStartsANewConnectionAtItsInterval) {
  IcyDemuxer d(4);
  const Bytes part = {'a', 'b', 'c', 'd', 3};
  std::span<const std::uint8_t> in(part);
  while (d.next(in)) {
  }
  EXPECT_TRUE(d.inside_block());
  d.reset(2);
  EXPECT_FALSE(d.inside_block());
  const Bytes next = {'x', 'y', 0, 'z'};
  std::string audio;
  in = next;
  while (auto p = d.next(in)) audio.append(p->bytes.begin(), p->bytes.end());
  EXPECT_EQ(audio, "xyz");
}
