#include "distribution/engine/wide.h"

#include <cmath>

namespace ombrix::distribution::engine {

Quad Log1pmx(Quad t, Quad one_plus_t) {
  const Quad m = fabsq(t);
  if (m < static_cast<Quad>(kLog1pmxSeriesQuad)) {
    // -t^2/2 + t^3/3 - ... to t^15: the next term is below 1e-36 of the
    // first.
    Quad sum = 0;
    for (int k = 15; k >= 2; --k) sum = sum * t + static_cast<Quad>(k % 2 == 0 ? -1 : 1) / k;
    return sum * t * t;
  }
  if (m < static_cast<Quad>(kLog1pmxLogForm)) return log1pq(t) - t;
  return logq(one_plus_t) - t;
}

namespace {

// 1 / k for k up to 43, each rounded once (as the division would).
struct Reciprocals {
  LD of[44];
};
constexpr Reciprocals kReciprocals = [] {
  Reciprocals r{};
  for (int k = 1; k < 44; ++k) r.of[k] = 1.0L / k;
  return r;
}();

}  // namespace

LD Log1pmx(LD t, LD one_plus_t) {
  if (std::fabs(t) < static_cast<LD>(kLog1pmxLogForm)) {
    // With z = t / (2 + t): log(1+t) = 2 atanh(z) = 2 (z + z^3/3 + ...) and
    // t - 2z = t z, so log(1+t) - t = -t z + 2 z^3 (1/3 + z^2/5 + ...),
    // whose terms do not cancel; |z| < 1/3 here.
    // Terms up to z^k, k odd, with what is left (below 1.2 |z|^k / (k + 2)
    // of the value, which is at least 1.7 z^2) under 2^-72: k = 43 at
    // |z| = 1/3, 35 at 1/4, 31 at 1/5, 27 at 0.15, 23 at 0.1.
    const LD z = t / (2 + t), z2 = z * z;
    const LD m = std::fabs(z);
    const int top = m < 1e-3L   ? 9
                    : m < 0.03L ? 15
                    : m < 0.1L  ? 23
                    : m < 0.15L ? 27
                    : m < 0.2L  ? 31
                    : m < 0.25L ? 35
                                : 43;
    LD series = 0;
    for (int k = top; k >= 3; k -= 2) series = series * z2 + kReciprocals.of[k];
    return -t * z + 2 * z * z2 * series;
  }
  return std::log(one_plus_t) - t;
}

Quad SumOf(std::initializer_list<Quad> terms) {
  Quad sum = 0, errors = 0;
  for (const Quad t : terms) {
    Quad e;
    TwoSum(sum, t, sum, e);
    errors += e;
  }
  return sum + errors;
}

}  // namespace ombrix::distribution::engine
