/*
 * Reads one connection at a time: the demuxer splits the body, audio goes to the chunk channel and
 * titles go to the relay. When a live body breaks off, the read loop leaves with a reason, and the
 * reconnect step puts a new response in place before reading resumes. The byte position and the
 * title tracker carry over between connections, while framing and ID3 state start afresh. An end
 * status is written only for a finished download or a spent budget.
 */
#include "stream/icy/icy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/http/header_map.hpp"
#include "platform/http/status.hpp"
#include "stream/icy/icy_headers.hpp"
#include "stream/icy/icy_parser.hpp"
#include "stream/icy/icy_title.hpp"
#include "stream/no_audio_text.hpp"
#include "stream/http/stream_client.hpp"

namespace quillarden::stream {

namespace {

constexpr std::size_t kReadSize = 8192;
constexpr auto kReconnectConnectTimeout = std::chrono::seconds(5);

// The Content-Type of an answer when it is visible ASCII.
std::optional<std::string_view> visible_content_type(const platform::http::HeaderMap& headers) {
  auto value = headers.get("content-type");
  if (value && !platform::http::is_visible_ascii(*value)) return std::nullopt;
  return value;
}

// Seconds before the reconnect attempt `attempt` (0-based) of one outage:
// 2, 4, 8, 10, 10, ...
std::uint64_t reconnect_wait_secs(std::uint32_t attempt) {
  // The inner min bounds the shift however long the outage lasts; attempt 3 gives 2 << 3 = 16,
  // which the outer min cuts to 10.
  return std::min<std::uint64_t>(std::uint64_t{2} << std::min<std::uint32_t>(attempt, 5), 10);
}

class IcyThread {
 public:
  // `demux_` is built from `s_.metaint`, so `s_` must stay declared before it.
  explicit IcyThread(IcyThreadState state) : s_(std::move(state)), demux_(s_.metaint) {}

  void run() {
    finite_ = is_finite_download(s_.response.headers);
    if (s_.token->is_cancelled()) return;
    while (read_connection() == Next::Outage) {
      if (!reconnect()) return;
    }
  }

 private:
  enum class Next { Stop, Outage };

  // Reads the current connection until it ends; Outage with `reason_` set
  // when a live stream broke.
  Next read_connection() {
    for (;;) {
      // The size asked for is never 0, because the demuxer leaves a part of the framing as soon as
      // it is complete; a result of 0 below can thus be taken as the end of the body.
      const auto want = std::span<std::uint8_t>(buffer_).first(demux_.next_read_size(kReadSize));
      auto got = read_body(want);
      // Checked before the result, so that a read broken off by a cancel is not taken for an
      // outage.
      if (s_.token->is_cancelled()) return Next::Stop;
      if (!got) {
        reason_ = fmt::format("connection lost ({})", got.error().message);
        return Next::Outage;
      }
      if (*got == 0) {
        // Comes before the `finite_` test: a body that stops where a length byte or block bytes
        // were due is broken, whatever its headers said.
        if (demux_.inside_block()) {
          reason_ = "connection lost (failed to fill whole buffer)";
          return Next::Outage;
        }
        if (finite_) {
          set_end_status(*s_.end_status, std::nullopt);
          return Next::Stop;
        }
        reason_ = "the server closed the connection";
        return Next::Outage;
      }
      std::span<const std::uint8_t> input = want.first(*got);
      bool audio = false;
      while (auto piece = demux_.next(input)) {
        if (piece->kind == IcyPiece::Kind::Audio) {
          // Counts bytes before ID3 removal, whereas `position` counts what is left after it.
          s_.received_bytes->fetch_add(piece->bytes.size());
          if (!forward_audio(piece->bytes)) return Next::Stop;
          audio = true;
        } else if (auto record = titles_.on_block(piece->bytes, s_.charset)) {
          emit_now_playing(s_.relay, std::move(*record), s_.position);
        }
      }
      // Only audio ends an outage. A server that accepts the request and closes without sending
      // any leaves the clock and the attempt count running, so the budget still runs out.
      if (audio) {
        outage_start_.reset();
        attempt_ = 0;
      }
      if (s_.token->is_cancelled()) return Next::Stop;
    }
  }

  // A read of the body that retries interrupted reads.
  std::expected<std::size_t, IoError> read_body(std::span<std::uint8_t> into) {
    for (;;) {
      auto got = s_.response.body->read(into);
      if (got || got.error().kind != IoErrorKind::Interrupted || s_.token->is_cancelled()) return got;
    }
  }

  // Hands audio to the reader (ID3 tags taken out first when scanning);
  // false when the reader is gone or the token was cancelled meanwhile.
  bool forward_audio(std::span<const std::uint8_t> bytes) {
    if (!s_.id3) {
      s_.position += bytes.size();
      return send_or_cancel(*s_.token, s_.chunks, Chunk(bytes.begin(), bytes.end()));
    }
    Chunk audio;
    std::vector<NowPlaying> records;
    push_id3(*s_.id3, bytes, audio, records);
    // A tag's record belongs after the audio that this piece brought.
    const std::uint64_t end = s_.position + audio.size();
    for (auto& record : records) emit_now_playing(s_.relay, std::move(record), end);
    s_.position = end;
    // A piece that was all tag leaves nothing to send; true keeps the connection going.
    if (audio.empty()) return true;
    return send_or_cancel(*s_.token, s_.chunks, std::move(audio));
  }

  // Waits and requests the address again until one answer looks like audio;
  // false when the thread should end (budget spent, or cancelled).
  bool reconnect() {
    if (!outage_start_) outage_start_ = Clock::now();
    for (;;) {
      // Tested only before a wait, so an attempt already begun may finish past the budget. The
      // text carries the reason of the latest failure.
      if (Clock::now() - *outage_start_ >= std::chrono::seconds(s_.budget_secs)) {
        set_end_status(*s_.end_status, no_audio_text(s_.budget_secs, reason_));
        return false;
      }
      if (!sleep_or_cancel(*s_.token, reconnect_wait_secs(attempt_))) return false;
      ++attempt_;
      auto client = make_stream_client(kReconnectConnectTimeout);
      if (!client) {
        reason_ = client.error().text;
        continue;
      }
      auto response = http_get(*client, s_.url, s_.token);
      if (!response) {
        const HttpError& e = response.error();
        reason_ = e.is_timeout()   ? "the server did not answer"
                  : e.is_connect() ? "could not connect to the server"
                                   : e.text;
        continue;
      }
      if (response->status < 200 || response->status > 299) {
        reason_ = "HTTP " + platform::http::status_text(response->status);
        continue;
      }
      if (is_html(visible_content_type(response->headers))) {
        reason_ = "the server sent a web page instead of audio";
        continue;
      }
      // Must run before the response is moved below, as it reads that response's headers.
      const IcyHeaders icy = icy_headers(response->headers, s_.charset);
      finite_ = is_finite_download(response->headers);
      s_.response = std::move(*response);
      // A half-read block or tag of the old connection must not be joined to the first bytes of
      // the new one.
      demux_.reset(icy.metaint);
      if (s_.id3) s_.id3->clear();
      return !s_.token->is_cancelled();
    }
  }

  IcyThreadState s_;
  IcyDemuxer demux_;
  IcyTitleTracker titles_;
  bool finite_ = false;
  std::optional<Clock::time_point> outage_start_;
  std::uint32_t attempt_ = 0;
  std::string reason_;
  std::array<std::uint8_t, kReadSize> buffer_{};
};

}  // namespace

void icy_reader_thread(IcyThreadState state) { IcyThread(std::move(state)).run(); }

}  // namespace quillarden::stream
