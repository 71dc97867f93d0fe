// The network thread of a direct stream: reads the HTTP or ICY body, takes
// the ICY metadata blocks (and, for MP3 and AAC, in-band ID3 tags) out of the
// audio, turns their titles into now-playing records, and hands the audio to
// the reader through the chunk channel; reconnects when a live stream breaks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/events.hpp"
#include "quillarden/url.hpp"
#include "stream/charset/charset.hpp"
#include "stream/chunk.hpp"
#include "stream/end_status.hpp"
#include "stream/http/http_get.hpp"
#include "stream/id3/id3.hpp"
#include "stream/metadata/metadata.hpp"

namespace quillarden::stream {


// What the network thread owns, handed over whole when it starts.
struct IcyThreadState {
  MetadataCharset charset;       // for every metadata text, across reconnects
  Sender<Chunk> chunks;          // audio to the reader
  NowPlayingRelay relay;         // now-playing records, placed by byte position
  std::optional<Id3Scanner> id3;  // present when in-band ID3 tags are taken out
  CancelHandle token;            // the opener's child of the station token
  std::uint64_t position = 0;    // audio bytes handed to `chunks` so far
  Url url;                       // what a reconnect requests
  std::uint64_t budget_secs = 0;  // outage budget: kOutageBudgetSecs but in tests
  ByteCounter received_bytes;    // audio bytes read (ICY blocks excluded)
  SharedEndStatus end_status;    // written at most once, when the thread ends by itself
  HttpResponse response;         // the current connection
  std::uint64_t metaint = 0;     // of the current connection; 0: no blocks
};

// The body of the network thread; runs until a finite download ends (Clean),
// the outage budget is spent (the "No audio for ..." message), the token is
// cancelled or the reader is gone (nothing written). Every wait, the body
// reads and reconnects included, ends at once when the token is cancelled.
void icy_reader_thread(IcyThreadState state);

}  // namespace quillarden::stream
