// Prints channel hand-over throughput and wake-up latency between two threads.
#include "quillarden/channel.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace quillarden;
using namespace std::chrono;

namespace {

// Times messages passed between two threads: a million ints through channels of three capacities,
// then timestamps bounced off an echo thread. Each receiving loop runs until its sender is gone,
// so the producer owns its sender and the ping sender is reset before the join.
void throughput(const char* name, std::size_t capacity) {
  constexpr int kMessages = 1'000'000;
  auto [tx, rx] = make_channel<int>(capacity);
  const auto t0 = steady_clock::now();
  std::thread producer([t = std::move(tx)]() mutable {
    for (int i = 0; i < kMessages; ++i) t.send(i);
  });
  // The sum is 499999500000 when every int arrives once.
  long long sum = 0;
  while (auto v = rx.recv()) sum += *v;
  producer.join();
  const double secs = duration<double>(steady_clock::now() - t0).count();
  std::printf("%-22s %10.0f messages/s (checksum %lld)\n", name, kMessages / secs, sum);
}

void latency() {
  // Ping-pong: each round trip is two wake-ups of a blocked receiver.
  constexpr int kRounds = 20'000;
  auto [ping_tx, ping_rx] = make_channel<steady_clock::time_point>(1);
  auto [pong_tx, pong_rx] = make_channel<steady_clock::time_point>(1);
  std::vector<double> one_way;
  one_way.reserve(kRounds);
  std::thread echo([r = std::move(ping_rx), t = std::move(pong_tx)]() mutable {
    while (auto v = r.recv()) t.send(steady_clock::now());
  });
  for (int i = 0; i < kRounds; ++i) {
    ping_tx.send(steady_clock::now());
    // Taken once send has returned, so the sample leaves out the send call; the reply carries the
    // echo thread's own clock reading.
    const auto sent = steady_clock::now();
    const auto woke = *pong_rx.recv();
    one_way.push_back(duration<double, std::micro>(woke - sent).count());
  }
  // Ends the echo thread's loop; without this the join would wait forever.
  ping_tx.reset();
  echo.join();
  std::sort(one_way.begin(), one_way.end());
  std::printf("wake-up latency        median %.1f us, p99 %.1f us\n", one_way[one_way.size() / 2],
              one_way[one_way.size() * 99 / 100]);
}

}  // namespace

int main() {
  throughput("unbounded hand-over", kUnbounded);
  throughput("bounded(32) hand-over", 32);
  throughput("rendezvous hand-over", 0);
  latency();
}
