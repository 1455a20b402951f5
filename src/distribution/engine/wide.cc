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

LD Log1pmx(LD t, LD one_plus_t) {
  if (std::fabs(t) < static_cast<LD>(kLog1pmxLogForm)) {
    // With z = t / (2 + t): log(1+t) = 2 atanh(z) = 2 (z + z^3/3 + ...) and
    // t - 2z = t z, so log(1+t) - t = -t z + 2 z^3 (1/3 + z^2/5 + ...),
    // whose terms do not cancel; |z| < 1/3 here.
    // Terms up to z^k with z^(k-1) below 1e-21: k = 41 at |z| = 1/3.
    const LD z = t / (2 + t), z2 = z * z;
    const LD m = std::fabs(z);
    const int top = m < 1e-3L ? 9 : m < 0.03L ? 15 : m < 0.1L ? 23 : 41;
    LD series = 0;
    for (int k = top; k >= 3; k -= 2) series = series * z2 + 1.0L / k;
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
