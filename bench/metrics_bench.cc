// What the metrics cost: the work one call adds to its event loop (counted
// at its start, noted at its end, settled with the others of its round,
// which reads the clock once), and a scrape's page.
#include <benchmark/benchmark.h>

#include <chrono>

#include "metrics/call_metrics.h"
#include "metrics/registry.h"

namespace {

using ombrix::metrics::CallMetrics;
using ombrix::metrics::Registry;

// One call of `range(0)` answered in a round: started, ended, and the
// round settled with one clock read.
void BM_CountedCall(benchmark::State& state) {
  CallMetrics counts({"/quantile.Quantile/GetQuantile"});
  const int64_t per_round = state.range(0);
  int64_t in_round = 0;
  const CallMetrics::Clock::time_point started = CallMetrics::Clock::now();
  for (auto _ : state) {
    counts.CallStarted(0);
    counts.CallEnded(0, 0, started, 9, 27);
    if (++in_round == per_round) {
      counts.Settle(CallMetrics::Clock::now());
      in_round = 0;
    }
  }
  benchmark::DoNotOptimize(counts.started(0));
}
BENCHMARK(BM_CountedCall)->Arg(1)->Arg(16);

// A scrape of a server with two loops that have served calls of four
// statuses.
void BM_Page(benchmark::State& state) {
  Registry registry("1.0.0");
  for (int loop = 0; loop < 2; ++loop) {
    CallMetrics& counts = registry.AddShard({"/quantile.Quantile/GetQuantile"});
    const auto t = CallMetrics::Clock::now();
    for (const int status : {0, 3, 12, 13}) counts.CallEnded(0, status, t, 9, 27);
    counts.Settle(CallMetrics::Clock::now());
  }
  for (auto _ : state) benchmark::DoNotOptimize(registry.Render());
}
BENCHMARK(BM_Page);

}  // namespace

BENCHMARK_MAIN();
