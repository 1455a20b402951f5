// The Beta quantile per call: the program's evaluator against a direct
// boost::math::ibeta_inv call (default policy) on the same inputs.
#include <benchmark/benchmark.h>

#include <boost/math/special_functions/beta.hpp>
#include <vector>

#include "distribution/beta.h"

namespace {

struct Input {
  double a, b, p;
};

// Ordinary requests: the defaults, a few typical shapes and probabilities.
const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = {
      {5148, 53, 0.025}, {5148, 53, 0.975}, {2, 3, 0.5},     {0.8882, 1.273, 0.004319},
      {1.989, 22.33, 0.4008}, {21.65, 4.203, 0.6847}, {48.22, 25.74, 0.05666},
      {1.432, 1.364, 0.1518}, {3.6, 0.6437, 0.8641}, {10.62, 3.343, 0.9685},
  };
  return inputs;
}

void BM_OmbrixQuantile(benchmark::State& state) {
  const auto& in = Inputs();
  size_t i = 0;
  for (auto _ : state) {
    const Input& x = in[i++ % in.size()];
    benchmark::DoNotOptimize(ombrix::distribution::BetaQuantile(x.a, x.b, x.p));
  }
}
BENCHMARK(BM_OmbrixQuantile);

void BM_BoostIbetaInv(benchmark::State& state) {
  const auto& in = Inputs();
  size_t i = 0;
  for (auto _ : state) {
    const Input& x = in[i++ % in.size()];
    benchmark::DoNotOptimize(boost::math::ibeta_inv(x.a, x.b, x.p));
  }
}
BENCHMARK(BM_BoostIbetaInv);

}  // namespace

BENCHMARK_MAIN();
