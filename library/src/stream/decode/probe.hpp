// The format probe: from an opened station's bytes to a ready DecodeState.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/error.hpp"
#include "vocabulary/byte_reader.hpp"
#include "stream/decode/decode_state.hpp"

namespace quillarden::stream::decode {

using ProbeResult = std::expected<DecodeState, StreamError>;

// Probes `media` (the CountingSource over the station's reader; the 64 KiB
// read-only, non-seekable buffered stream is built over it here), builds the
// decoder, creates the shared state and decodes the first packet. Fails with
// StreamError Decode: "Probe error: {}", "No audio track found",
// "Unsupported codec: {}", "Invalid audio format: {} Hz, {} channels".
// Blocks on the stream; runs on the format-probe thread.
ProbeResult open_decode_state(const std::optional<std::string>& format_hint, std::unique_ptr<ByteReader> media);

// The body of the format-probe thread: sends exactly one ProbeResult on
// `result` (dropped when the receiver is gone).
void probe_format(Sender<ProbeResult> result, std::optional<std::string> format_hint,
                  std::unique_ptr<ByteReader> media);

// How long the pipeline still waits for the probe's answer once the station
// is cancelled. A cancel makes the stream reader fail, so the answer (the
// probe's error) normally follows at once.
inline constexpr std::chrono::milliseconds kProbeAnswerGrace{500};

// Waits for the one answer of the format-probe thread. Once `token` is
// cancelled, waits at most `grace` more and then fails with StreamError
// Cancelled; the probe thread then ends by itself, and its late answer is
// dropped with the channel. Fails with StreamError Decode "The decoder
// stopped" when the thread ended without answering. Pipeline thread.
ProbeResult await_probe_answer(Receiver<ProbeResult>& answer, const CancelToken& token,
                               Clock::duration grace = kProbeAnswerGrace);

}  // namespace quillarden::stream::decode
