#include "distribution/engine/kernels.h"

#include "distribution/engine/stirling.h"

namespace ombrix::distribution::engine {
namespace {

const Quad& LogTwoPi() {
  static const Quad value = logq(2 * acosq(-1));
  return value;
}

}  // namespace

// With p0 = a / (a+b): x^a y^b / B(a,b) = (p0^a q0^b / B(a,b))
// exp(-(a+b) D), D = p0 log(p0/x) + q0 log(q0/y) the relative entropy, and
// Stirling's series gives p0^a q0^b / B(a,b) = sqrt(a b / (2 pi (a+b)))
// exp(mu(a+b) - mu(a) - mu(b)). In terms of n, (a+b) D =
// -a log1pmx(n/a) - b log1pmx(-n/b), two terms of one sign.
Quad LogBetaKernel(const BetaPoint& p) {
  const Quad r = p.a + p.b;
  return (logq(p.a) + logq(p.b) - logq(r) - LogTwoPi()) / 2 + StirlingRemainder(r).value -
         StirlingRemainder(p.a).value - StirlingRemainder(p.b).value +
         p.a * Log1pmx(p.n / p.a, p.x * r / p.a) + p.b * Log1pmx(-p.n / p.b, p.y * r / p.b);
}

Quad LogBeta(Quad a, Quad b) {
  // log B = a log p0 + b log q0 - log K(mean), where the deviation is 0;
  // the larger shape's term is taken through log1p of the other's share.
  const Quad r = a + b;
  const Quad a_term = a >= b ? a * log1pq(-b / r) : a * logq(a / r);
  const Quad b_term = b > a ? b * log1pq(-a / r) : b * logq(b / r);
  return a_term + b_term - LogBetaKernel({a, b, a / r, b / r, 0});
}

Quad LogGammaKernel(Quad a, Quad x, Quad n) {
  return (logq(a) - LogTwoPi()) / 2 - StirlingRemainder(a).value + a * Log1pmx(n / a, x / a);
}

}  // namespace ombrix::distribution::engine
