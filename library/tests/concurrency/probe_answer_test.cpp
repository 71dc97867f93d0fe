// The pipeline's wait for the format-probe thread's answer: the answer
// whenever it comes before a cancel, still the answer when the cancel makes
// the probe fail, and an end of its own when a cancelled probe never answers.
#include <gtest/gtest.h>

#include <thread>

#include "quillarden/thread.hpp"
#include "stream/decode/probe.hpp"

namespace quillarden::stream::decode {
namespace {

using namespace std::chrono_literals;

ProbeResult probe_error(const char* text) { return std::unexpected(StreamError::decode(text)); }

struct Case {
  const char* name;
  Clock::duration cancel_after;  // negative: never cancelled
  Clock::duration answer_after;  // negative: the thread ends without answering
  StreamErrorKind kind;
  const char* text;
};

TEST(AwaitProbeAnswer, TakesTheAnswerAndEndsWithinItsGraceAfterACancel) {
  const Case cases[] = {
      {"an answer before any cancel", -1ms, 300ms, StreamErrorKind::Decode, "Decode error: Probe error: x"},
      {"a thread that ends without answering", -1ms, -1ms, StreamErrorKind::Decode, "Decode error: The decoder stopped"},
      {"a cancel that makes the probe fail", 100ms, 150ms, StreamErrorKind::Decode, "Decode error: Probe error: x"},
      // Its late answer goes nowhere and is freed on the probe thread.
      {"a cancel the probe does not notice", 100ms, 2500ms, StreamErrorKind::Cancelled, "Cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CancelHandle token = CancelToken::create();
    auto [tx, rx] = make_channel<ProbeResult>(1);
    auto spawned = spawn_thread("format-probe", [tx = std::move(tx), c]() mutable {
      if (c.answer_after < Clock::duration::zero()) return;
      std::this_thread::sleep_for(c.answer_after);
      tx.send(probe_error("Probe error: x"));
    });
    ASSERT_TRUE(spawned) << spawned.error();
    const auto start = Clock::now();
    if (c.cancel_after >= Clock::duration::zero()) {
      std::this_thread::sleep_for(c.cancel_after);
      token->cancel();
    }
    ProbeResult got = await_probe_answer(rx, *token);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().message(), c.text);
    // The grace is 500 ms; a wait that ignored the cancel would take 2.6 s.
    EXPECT_LT(took, 2s);
  }
}

}  // namespace
}  // namespace quillarden::stream::decode
