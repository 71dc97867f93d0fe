/*
 * Turns a byte source into a DecodeState whose first packet has already been through the decoder,
 * and hands the result from one thread to another over a channel. probe_format sends whatever
 * open_decode_state returns, success or error. await_probe_answer receives it at the other end,
 * with a time limit only once the token is cancelled.
 */
#include "stream/decode/probe.hpp"

#include <fmt/format.h>

#include "stream/decode/codec_names.hpp"

namespace quillarden::stream::decode {

ProbeResult open_decode_state(const std::optional<std::string>& format_hint, std::unique_ptr<ByteReader> media) {
  auto reader = FormatReader::open(std::move(media), format_hint);
  if (!reader) return std::unexpected(StreamError::decode("Probe error: " + reader.error().display()));
  auto chosen = make_decoder(*reader);
  if (!chosen) return std::unexpected(std::move(chosen.error()));

  // A reference into chosen, so rate, channels and label are all taken from it before codec_params
  // is moved into the state.
  const AVCodecParameters& params = chosen->codec_params.get();
  const std::uint32_t rate = params.sample_rate > 0 ? static_cast<std::uint32_t>(params.sample_rate) : 44100;
  const std::uint16_t channels = channel_count(params);
  if (rate == 0 || channels == 0) {
    return std::unexpected(StreamError::decode(fmt::format("Invalid audio format: {} Hz, {} channels", rate, channels)));
  }
  std::string label = codec_display_name(params.codec_id);
  DecodeState state{
      .format_reader = std::move(*reader),
      .decoder = std::move(chosen->decoder),
      .track_id = chosen->track_id,
      .codec_params = std::move(chosen->codec_params),
      .label = label,
      .codec_label = std::make_shared<SharedText>(label),
      .end_reason = std::make_shared<MessageSlot>(),
      .frame_counts = std::make_shared<FrameCounts>(),
      .decoded_us = std::nullopt,
      .samples = {},
      .sample_pos = 0,
      .rate = rate,
      .channels = channels,
      .label_rate = 0,
      .unreadable_in_a_row = 0,
  };
  // Whatever the first packet gives (audio, an end reason, counts) stays in
  // the state for the pipeline's first batch.
  decode_next(state);
  return state;
}

void probe_format(Sender<ProbeResult> result, std::optional<std::string> format_hint,
                  std::unique_ptr<ByteReader> media) {
  result.send(open_decode_state(format_hint, std::move(media)));
}

ProbeResult await_probe_answer(Receiver<ProbeResult>& answer, const CancelToken& token, Clock::duration grace) {
  const auto stopped = [] { return std::unexpected(StreamError::decode("The decoder stopped")); };
  // A token that is already cancelled skips the open-ended wait and leaves only the grace period.
  if (!token.is_cancelled()) {
    Select select;
    const std::size_t data = select.recv(answer);
    select.recv(token.wake());
    // There is no deadline here. The loop ends when the cancel wakes it; a data wake that yields
    // no answer while the channel is still connected just waits again.
    while (select.wait(std::nullopt) == data) {
      auto got = answer.try_recv();
      if (got) return std::move(*got);
      if (got.error() == RecvError::Disconnected) return stopped();
    }
  }
  // An answer that arrives within the grace period is still returned, even after the cancel, so
  // the probe's own result takes precedence over Cancelled.
  auto got = answer.recv_until(Clock::now() + grace);
  if (got) return std::move(*got);
  // Tells a probe thread that ended without an answer from one that is merely late.
  if (got.error() == RecvError::Disconnected) return stopped();
  return std::unexpected(StreamError::cancelled());
}

}  // namespace quillarden::stream::decode
