// What a pane pays for running a short system tool, and for the worker channel it reads back.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "base/bounded_command.hpp"
#include "base/channel.hpp"

namespace {

void BM_BoundedCommandSpawnAndWaitTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto out = bounded_command::run("/bin/true", {}, std::nullopt, bounded_command::kDefaultOutputCap,
                                    std::chrono::seconds(10));
    if (!out || !out->status.success()) {
      state.SkipWithError("/bin/true did not succeed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BoundedCommandSpawnAndWaitTrue)->Unit(benchmark::kMicrosecond);

// One producer thread, the consumer on the benchmark thread; items per second is the figure.
void BM_ChannelSendRecvThroughput(benchmark::State& state) {
  const auto batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [tx, rx] = base::channel<int>();
    std::thread producer([tx = std::move(tx), batch] {
      for (int i = 0; i < batch; ++i) tx.send(i);
    });
    long sum = 0;
    while (auto v = rx.recv()) sum += *v;
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ChannelSendRecvThroughput)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
