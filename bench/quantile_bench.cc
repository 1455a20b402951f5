// The Beta quantile per call: the program's evaluator against a direct
// boost::math::ibeta_inv call (default policy) on the same inputs, the ten
// ordinary requests below and random ordinary ones (with the share of
// each way the evaluator took: the fast path decided in long double or in
// quadruple precision, or the robust solver); then the slowest points
// found earlier across the whole domain, one per function kind.
//
// After the benchmarks, a summary of three figures: the ratio of our time
// per call to Boost's on the ten ordinary inputs and on the 1,000 random
// ordinary ones (both measured side by side in each of 3 runs, the two
// taking turns at going first; the median of the 3 ratios), and the
// slowest single evaluation that a seeded random search of 30,000 points
// per function kind over the whole domain finds (each point timed once,
// the 50 slowest of a kind timed again 3 times, the median kept: on a
// shared machine a single timing can be inflated many times, so that a few
// slowest would be mostly such points).
// --summary alone prints only the summary (Google Benchmark's flags still
// apply to the benchmarks otherwise).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "distribution/beta.h"
#include "distribution/binomial.h"
#include "distribution/chi_squared.h"
#include "distribution/engine/fast_beta.h"
#include "distribution/evaluation_kind.h"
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
    {"beta quantile 201.9, 7472.8, p 4.6e-254", d::BetaQuantile, 201.90180500932945,
     7472.8095461314942, 4.5994779385894364e-254},
    {"beta quantile 1219.5, 3.7, p 2.3e-148", d::BetaQuantile, 1219.5155357782592,
     3.6983441685329659, 2.3342974186423352e-148},
    {"F quantile 4660.8, 10, p 7.4e-230", d::FisherFQuantile, 4660.7668236079626, 10,
     7.431575819214221e-230},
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

// ---- the summary ----------------------------------------------------------

// The thread's CPU time in seconds (another process's work on a shared
// machine does not count).
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Time per call of `evaluate` over the inputs in turn, in passes over all
// of them until at least `seconds` of CPU time have gone.
double PerCall(const std::vector<Input>& in, double (*evaluate)(const Input&), double seconds) {
  long calls = 0;
  const double start = CpuSeconds();
  double now = start;
  do {
    for (const Input& x : in) benchmark::DoNotOptimize(evaluate(x));
    calls += static_cast<long>(in.size());
    now = CpuSeconds();
  } while (now - start < seconds);
  return (now - start) / calls;
}

// Ours and Boost's side by side, 3 runs, the two taking turns at going
// first; prints each run's times and returns the median ratio.
double Ratio(const char* name, const std::vector<Input>& in, double seconds) {
  std::vector<double> ratios;
  for (int run = 0; run < 3; ++run) {
    double ours, boost;
    if (run % 2 == 0) {
      ours = PerCall(in, Ombrix, seconds);
      boost = PerCall(in, Boost, seconds);
    } else {
      boost = PerCall(in, Boost, seconds);
      ours = PerCall(in, Ombrix, seconds);
    }
    ratios.push_back(ours / boost);
    std::printf("%s, run %d: ours %.3f us, Boost's ibeta_inv %.3f us, ratio %.3f\n", name, run + 1,
                ours * 1e6, boost * 1e6, ours / boost);
  }
  const double median = MedianOf(ratios);
  std::printf("%s: ratio to Boost's ibeta_inv %.3f (median of 3)\n", name, median);
  return median;
}

// Points over the whole domain: shapes log-uniform from 1e-300 to 1e300,
// from 0.1 to 1e4, a few plain values and +Inf; probabilities down to
// 1e-300, up to 1 - 2^-53, a few ULP from 1/2 and uniform; arguments over
// the double range and around the bulk.
class Domain {
 public:
  explicit Domain(uint64_t seed) : random_(seed) {}

  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random_);
  }
  double Shape() {
    const double u = Uniform(0, 1);
    if (u < 0.10) {
      static const double kPlain[] = {0.5, 1, 2, 1.5, 3, 10};
      return kPlain[static_cast<int>(Uniform(0, 6)) % 6];
    }
    if (u < 0.13) return kInf;
    if (u < 0.45) return std::pow(10, Uniform(-1, 4));
    return std::pow(10, Uniform(-300, 300)) * Uniform(1, 1.1);
  }
  double Probability() {
    const double u = Uniform(0, 1);
    if (u < 0.25) return std::pow(10, Uniform(-300, std::log10(0.5)));
    if (u < 0.45) return 1 - std::pow(10, Uniform(std::log10(0x1p-53), std::log10(0.5)));
    if (u < 0.55) {
      const int k = 1 + static_cast<int>(Uniform(0, 8));
      return Uniform(0, 1) < 0.5 ? 0.5 + k * 0x1p-53 : 0.5 - k * 0x1p-54;
    }
    double p;
    do p = Uniform(0, 1);
    while (p == 0);
    return p;
  }
  double Magnitude(double lo = -300, double hi = 300) { return std::pow(10, Uniform(lo, hi)); }
  double Normal() { return std::normal_distribution<double>(0, 1)(random_); }
  double Signed(double v) { return Uniform(0, 1) < 0.5 ? v : -v; }
  // Around center in log scale, a fifth far out.
  double Around(double center, double spread) {
    const double z = Normal() * (Uniform(0, 1) < 0.8 ? 3 : 30) * spread;
    return center * std::exp(std::clamp(z, -700.0, 700.0));
  }

 private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  std::mt19937_64 random_;
};

struct Point {
  double a, b, x;
};

struct Kind {
  const char* name;
  std::function<Point(Domain&)> draw;
  std::function<double(const Point&)> evaluate;
};

std::vector<Kind> Kinds() {
  using d::EvaluationKind;
  // The F distribution's spread around 1 (the bulk of f).
  auto spread = [](double d1, double d2) {
    return std::min(std::sqrt(2 / std::min(d1, 1e300) + 2 / std::min(d2, 1e300)) + 1e-300, 50.0);
  };
  auto t_argument = [](Domain& g) {
    return g.Signed(g.Uniform(0, 1) < 0.7 ? g.Magnitude(-30, 30) : g.Magnitude());
  };
  auto binomial = [](Domain& g, bool whole) {
    double n =
        g.Uniform(0, 1) < 0.6 ? std::pow(10, g.Uniform(-1, 300)) : std::pow(10, g.Uniform(0, 6));
    if (g.Uniform(0, 1) < 0.3 && n < 0x1p53) n = std::round(n);
    const double u = g.Uniform(0, 1);
    const double p = u < 1.0 / 3   ? std::pow(10, g.Uniform(-300, -0.3))
                     : u < 2.0 / 3 ? 1 - std::pow(10, g.Uniform(-16, -0.3))
                                   : g.Uniform(0, 1);
    const double mean = n * p, sd = std::sqrt(n * p * (1 - p));
    double x = mean + g.Normal() * sd * (g.Uniform(0, 1) < 0.8 ? 3 : 20);
    x = std::clamp(x, 0.0, n);
    if (whole || g.Uniform(0, 1) < 0.5) x = std::floor(x);
    return Point{n, p, x};
  };
  auto f_argument = [spread](Domain& g, double d1, double d2) {
    return g.Uniform(0, 1) < 0.7 ? g.Around(1, spread(d1, d2)) : g.Magnitude();
  };
  auto chi_argument = [](Domain& g, double k) {
    return g.Uniform(0, 1) < 0.7 && std::isfinite(k)
               ? g.Around(k, std::min(std::sqrt(2 / k) + 1e-300, 50.0))
               : g.Magnitude();
  };
  return {
      {"beta quantile",
       [](Domain& g) {
         return Point{g.Shape(), g.Shape(), g.Probability()};
       },
       [](const Point& p) { return d::BetaQuantile(p.a, p.b, p.x); }},
      {"t cdf",
       [t_argument](Domain& g) {
         return Point{g.Shape(), 0, t_argument(g)};
       },
       [](const Point& p) { return d::StudentT(EvaluationKind::kCdf, p.a, p.x); }},
      {"t pdf",
       [t_argument](Domain& g) {
         return Point{g.Shape(), 0, t_argument(g)};
       },
       [](const Point& p) { return d::StudentT(EvaluationKind::kPdf, p.a, p.x); }},
      {"t quantile",
       [](Domain& g) {
         return Point{g.Shape(), 0, g.Probability()};
       },
       [](const Point& p) { return d::StudentT(EvaluationKind::kQuantile, p.a, p.x); }},
      {"F cdf",
       [f_argument](Domain& g) {
         const double d1 = g.Shape(), d2 = g.Shape();
         return Point{d1, d2, f_argument(g, d1, d2)};
       },
       [](const Point& p) { return d::FisherF(EvaluationKind::kCdf, p.a, p.b, p.x); }},
      {"F pdf",
       [f_argument](Domain& g) {
         const double d1 = g.Shape(), d2 = g.Shape();
         return Point{d1, d2, f_argument(g, d1, d2)};
       },
       [](const Point& p) { return d::FisherF(EvaluationKind::kPdf, p.a, p.b, p.x); }},
      {"F quantile",
       [](Domain& g) {
         return Point{g.Shape(), g.Shape(), g.Probability()};
       },
       [](const Point& p) { return d::FisherF(EvaluationKind::kQuantile, p.a, p.b, p.x); }},
      {"chi-square cdf",
       [chi_argument](Domain& g) {
         const double k = g.Shape();
         return Point{k, 0, chi_argument(g, k)};
       },
       [](const Point& p) { return d::ChiSquared(EvaluationKind::kCdf, p.a, p.x); }},
      {"chi-square pdf",
       [chi_argument](Domain& g) {
         const double k = g.Shape();
         return Point{k, 0, chi_argument(g, k)};
       },
       [](const Point& p) { return d::ChiSquared(EvaluationKind::kPdf, p.a, p.x); }},
      {"chi-square quantile",
       [](Domain& g) {
         return Point{g.Shape(), 0, g.Probability()};
       },
       [](const Point& p) { return d::ChiSquared(EvaluationKind::kQuantile, p.a, p.x); }},
      {"binomial pmf", [binomial](Domain& g) { return binomial(g, true); },
       [](const Point& p) {
         return d::BinomialMass({p.a, p.b}, p.x);
       }},
      {"binomial cdf", [binomial](Domain& g) { return binomial(g, false); },
       [](const Point& p) {
         return d::BinomialCumulative({p.a, p.b}, p.x);
       }},
  };
}

// The CPU time of one evaluation, in microseconds.
double OnceUs(const Kind& kind, const Point& p) {
  const double start = CpuSeconds();
  benchmark::DoNotOptimize(kind.evaluate(p));
  return (CpuSeconds() - start) * 1e6;
}

// The slowest evaluation of each kind over 30,000 seeded points; returns
// the slowest of all, in microseconds.
double SlowestSearch() {
  constexpr int kPoints = 30000, kAgain = 50;
  std::printf(
      "\nslowest evaluation per kind, %d seeded points each over the whole domain "
      "(CPU time, median of 3 timings of the %d slowest found):\n",
      kPoints, kAgain);
  std::printf("| kind | slowest (us) | at (parameters, argument) |\n|---|---:|---|\n");
  const std::vector<Kind> kinds = Kinds();
  double slowest = 0;
  for (size_t k = 0; k < kinds.size(); ++k) {
    Domain domain(20261217 + 1000003 * k);
    std::vector<std::pair<double, Point>> timed;
    timed.reserve(kPoints);
    for (int i = 0; i < kPoints; ++i) {
      const Point p = kinds[k].draw(domain);
      timed.push_back({OnceUs(kinds[k], p), p});
    }
    std::partial_sort(timed.begin(), timed.begin() + kAgain, timed.end(),
                      [](auto& x, auto& y) { return x.first > y.first; });
    double worst = 0;
    Point at{};
    for (int i = 0; i < kAgain; ++i) {
      std::vector<double> again;
      for (int j = 0; j < 3; ++j) again.push_back(OnceUs(kinds[k], timed[i].second));
      const double us = MedianOf(again);
      if (us > worst) worst = us, at = timed[i].second;
    }
    std::printf("| %s | %.0f | %.17g, %.17g, %.17g |\n", kinds[k].name, worst, at.a, at.b, at.x);
    slowest = std::max(slowest, worst);
  }
  std::printf("slowest single evaluation: %.0f us\n", slowest);
  return slowest;
}

void Summary() {
  std::printf("\n== summary\n");
  Ratio("the ten ordinary inputs", Inputs(), 0.4);
  Ratio("1,000 random ordinary requests", RandomInputs(), 0.8);
  SlowestSearch();
}

}  // namespace

int main(int argc, char** argv) {
  bool summary_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--summary") == 0) summary_only = true;
  }
  if (!summary_only) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  Summary();
  return 0;
}
