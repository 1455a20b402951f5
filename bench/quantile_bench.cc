// The Beta quantile per call: the program's evaluator against a direct
// boost::math::ibeta_inv call (default policy) on the same inputs, the ten
// ordinary requests below and random ordinary ones (with the share of
// each way the evaluator took: the fast path decided in long double or in
// quadruple precision, or the robust solver); then the slowest points
// found across the whole domain, one per function kind (a random search
// of 30,000 points per kind and the reference sweep).
#include <benchmark/benchmark.h>

#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "distribution/beta.h"
#include "distribution/binomial.h"
#include "distribution/chi_squared.h"
#include "distribution/engine/fast_beta.h"
#include "distribution/fisher_f.h"
#include "distribution/student_t.h"

namespace {

struct Input {
  double a, b, p;
};

// Ordinary requests: the defaults, a few typical shapes and probabilities.
const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = {
      {5148, 53, 0.025},         {5148, 53, 0.975},      {2, 3, 0.5},
      {0.8882, 1.273, 0.004319}, {1.989, 22.33, 0.4008}, {21.65, 4.203, 0.6847},
      {48.22, 25.74, 0.05666},   {1.432, 1.364, 0.1518}, {3.6, 0.6437, 0.8641},
      {10.62, 3.343, 0.9685},
  };
  return inputs;
}

double Ombrix(const Input& x) { return ombrix::distribution::BetaQuantile(x.a, x.b, x.p); }
double Boost(const Input& x) { return boost::math::ibeta_inv(x.a, x.b, x.p); }

// One evaluation per iteration, the inputs in turn.
void Cycle(benchmark::State& state, const std::vector<Input>& in,
           double (*evaluate)(const Input&)) {
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(evaluate(in[i++ % in.size()]));
}

void BM_OmbrixQuantile(benchmark::State& state) { Cycle(state, Inputs(), Ombrix); }
BENCHMARK(BM_OmbrixQuantile);

void BM_BoostIbetaInv(benchmark::State& state) { Cycle(state, Inputs(), Boost); }
BENCHMARK(BM_BoostIbetaInv);

// Each ordinary input alone, ours and then Boost's, for the ratio per
// input.
const int kPerInput = [] {
  for (size_t i = 0; i < Inputs().size(); ++i) {
    const Input x = Inputs()[i];
    const std::string name = "/" + std::to_string(i);
    benchmark::RegisterBenchmark(("BM_OmbrixQuantileInput" + name).c_str(),
                                 [x](benchmark::State& state) {
                                   for (auto _ : state) benchmark::DoNotOptimize(Ombrix(x));
                                 });
    benchmark::RegisterBenchmark(("BM_BoostIbetaInvInput" + name).c_str(),
                                 [x](benchmark::State& state) {
                                   for (auto _ : state) benchmark::DoNotOptimize(Boost(x));
                                 });
  }
  return 0;
}();

// Random ordinary requests: shapes log-uniform from 0.1 to 1000,
// probabilities uniform on (0, 1); the same 1,000 for both evaluators.
const std::vector<Input>& RandomInputs() {
  static const std::vector<Input> inputs = [] {
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> exponent(-1, 3), uniform(0, 1);
    std::vector<Input> v;
    while (v.size() < 1000) {
      const double p = uniform(random);
      if (p > 0) v.push_back({std::pow(10, exponent(random)), std::pow(10, exponent(random)), p});
    }
    return v;
  }();
  return inputs;
}

void BM_OmbrixQuantileRandom(benchmark::State& state) {
  const auto& in = RandomInputs();
  Cycle(state, in, Ombrix);
  // The share of each way, over the 1,000 inputs.
  using ombrix::distribution::engine::BetaPath;
  double shares[4] = {0, 0, 0, 0};
  for (const Input& x : in) {
    BetaPath path = BetaPath::kRule;
    ombrix::distribution::BetaQuantile(x.a, x.b, x.p, &path);
    shares[static_cast<int>(path)] += 1.0 / in.size();
  }
  state.counters["long_double"] = shares[static_cast<int>(BetaPath::kLongDouble)];
  state.counters["quad"] = shares[static_cast<int>(BetaPath::kQuad)];
  state.counters["robust"] = shares[static_cast<int>(BetaPath::kRobust)];
}
BENCHMARK(BM_OmbrixQuantileRandom);

void BM_BoostIbetaInvRandom(benchmark::State& state) { Cycle(state, RandomInputs(), Boost); }
BENCHMARK(BM_BoostIbetaInvRandom);

namespace d = ombrix::distribution;

struct Slow {
  const char* name;
  double (*evaluate)(double, double, double);
  double a, b, c;
};

const Slow kSlowest[] = {
    {"beta quantile 2 shapes >= 100, 1 huge", d::BetaQuantile, 282.98298032967205,
     1.8471445013179216e+58, 2.325598586954877e-252},
    {"beta quantile 7511, 1.7e264, p 1/2 - 2^-54", d::BetaQuantile, 7511.7039633742079,
     1.6712491179846633e+264, 0.49999999999999994},
    {"beta quantile 8e10, 2458, p 2e-154", d::BetaQuantile, 80504802903.688034, 2458.3739233421297,
     2.4682557436874564e-154},
    {"beta quantile 2407, 8591, p 1e-10", d::BetaQuantile, 2407, 8591, 1e-10},
    {"F quantile d2 tiny, beyond the doubles", d::FisherFQuantile, 1.1612614578078269,
     3.3435744801812547e-220, 4.3913971159441843e-105},
    {"F quantile 236, 1.2e13", d::FisherFQuantile, 236.03194775394098, 11996246395249.334,
     0.40570974335947996},
    {"t quantile 7e20, p 1e-224",
     [](double nu, double q, double) { return d::StudentTQuantile(nu, q); }, 7.4120236033188535e+20,
     1.0053722754069942e-224, 0},
    {"chi-square quantile k 3e-4",
     [](double k, double q, double) { return d::ChiSquaredQuantile(k, q); }, 0.00031646952143992297,
     0.57064403091071414, 0},
    {"F cdf 5.8e168, 5e145", d::FisherFCdf, 5.8104628779541282e+168, 4.9596484141040571e+145, 1},
    {"binomial cdf 1.9e16, 0.58",
     [](double n, double p, double x) {
       return d::BinomialCumulative({n, p}, x);
     },
     18550135259970588, 0.58192660769203541, 17410893371057734},
};

void BM_Slowest(benchmark::State& state) {
  const Slow& s = kSlowest[state.range(0)];
  state.SetLabel(s.name);
  for (auto _ : state) benchmark::DoNotOptimize(s.evaluate(s.a, s.b, s.c));
}
BENCHMARK(BM_Slowest)->DenseRange(0, std::size(kSlowest) - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
