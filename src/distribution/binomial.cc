#include "distribution/binomial.h"

#include <cmath>
#include <limits>

#include "distribution/engine/incomplete.h"
#include "distribution/engine/kernels.h"
#include "distribution/engine/wide.h"
#include "numeric/special_values.h"

namespace ombrix::distribution {

using numeric::kNaN;
using namespace engine;
// C(N, x) P^x (1-P)^(N-x) is x'^a y'^b / B(a, b) / (P (1-P) (N+1)) for the
// Beta(a, b) = Beta(x + 1, N - x + 1) point x' = P: the kernel, exact for
// any N, with the deviation P (N + 2) - (x + 1) summed exactly from the
// doubles (a huge N makes it a small difference of huge terms).
double BinomialMass(const Binomial& d, double x) {
  if (!(x >= 0) || !(x <= d.n) || x != std::floor(x)) return 0;
  if (!(d.p >= 0 && d.p <= 1)) return kNaN;
  if (d.p == 0) return x == 0 ? 1.0 : 0.0;
  if (d.p == 1) return x == d.n ? 1.0 : 0.0;
  if (std::isinf(x)) return kNaN;
  if (std::isinf(d.n)) return 0;  // the mass moves past every finite x
  const Quad n = d.n, k = x, p = d.p, q = 1 - p;
  const Quad deviation = SumOf({p * n, 2 * p, -k, -1});
  const Quad log_kernel = LogBetaKernel({k + 1, n - k + 1, p, q, deviation});
  return static_cast<double>(expq(log_kernel) / (p * q * (n + 1)));
}

// I_{1-P}(N - k, k + 1): the Beta(N - k, k + 1) point x' = 1 - P, y' = P,
// deviation (1-P)(N+1) - (N-k) = k + 1 - P (N + 1), summed exactly.
double BinomialCumulative(const Binomial& d, double x) {
  if (x < 0) return 0;
  if (x >= d.n) return 1;
  if (std::isnan(x) || std::isnan(d.n)) return kNaN;
  if (!(d.p >= 0 && d.p <= 1)) return kNaN;
  if (d.p == 0) return 1;
  if (d.p == 1) return 0;
  if (std::isinf(d.n)) return 0;
  const Quad n = d.n, k = std::floor(x), p = d.p;
  const Quad deviation = SumOf({k, 1, -p * n, -p});
  return static_cast<double>(IncompleteBeta({n - k, k + 1, 1 - p, p, deviation}).lower);
}

}  // namespace ombrix::distribution
