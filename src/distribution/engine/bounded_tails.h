// Tails of the beta and gamma distributions with a proven bound on their
// error, in long double (about 1e-18 relative) or quadruple precision
// (about 1e-30), and the rounding decision they allow: a root of
// F(v) = target is correctly rounded where the whole interval that the
// residual and its bound leave for it rounds to one double.
//
// The bounds are first-order sums of the roundings of each operation (a
// unit of the precision, u, each), with the library's logarithm and
// exponential taken within kCallUlps units and every series' truncation
// bounded from its terms.
#ifndef OMBRIX_DISTRIBUTION_ENGINE_BOUNDED_TAILS_H_
#define OMBRIX_DISTRIBUTION_ENGINE_BOUNDED_TAILS_H_

#include <optional>

#include "distribution/engine/kernels.h"
#include "distribution/engine/wide.h"

namespace ombrix::distribution::engine {

// The coordinates of a point formed in quadruple precision from doubles
// (x, y = 1 - x and the deviation n of the Beta distribution behind F and
// Student's t) carry a few units of 2^-113: within this of their size.
inline constexpr double kQuadPointError = 1e-32;

// Both tails at a point, the summed one within `error` (absolute) and the
// other, 1 minus it, within `error` and a unit of itself; the density there
// (per unit of the distribution's variable) within a relative
// `density_error`. `summed_lower` tells which tail was summed.
template <typename Real>
struct BoundedTails {
  Real lower, upper;
  double error;
  bool summed_lower;
  Real density;
  double density_error;
};

// Beta(a, b) at the point x, y = 1 - x, with the deviation
// n = x (a + b) - a within n_error (each given with its own digits): the
// series of positive terms in the smaller of x and y, and the density's
// kernel (kernels.h). Nothing where the series needs more than max_terms.
std::optional<BoundedTails<LD>> BetaTails(LD a, LD b, LD x, LD y, LD n, double n_error,
                                          int max_terms);
std::optional<BoundedTails<Quad>> BetaTails(Quad a, Quad b, Quad x, Quad y, Quad n, double n_error,
                                            int max_terms);

// Gamma(a) at z: P(a, z) = z^a e^-z / Gamma(a + 1) sum_n z^n / (a + 1)_n
// and Q = 1 - P (the density per unit of z). Nothing where the series
// needs more than max_terms.
std::optional<BoundedTails<Quad>> GammaTails(Quad a, Quad z, int max_terms);

// Beta(a, b) at a point formed in quadruple precision from doubles (its
// x, y and n within kQuadPointError of their sizes): BetaTails with at
// most kPolishTerms terms (regimes.h), for the polish step. The bounds
// cover the point's errors too, as they enter the tails (relative to the
// summed tail, not to the shapes), and the density's bound those of a
// slope formed from it times x y.
std::optional<BoundedTails<Quad>> PolishTails(const BetaPoint& p);

// The polish step: the correctly rounded root near v0 > 0 of F(v) =
// target, F rising in v, or nothing where the bounds cannot decide it.
// Used after every solver whose tails are long double (and by the fast
// path's decision, fast_beta.cc, where it is proven step by step).
//   F at v0 is the lower tail of `tails` (or, `rising_is_lower` false, the
//     upper one), 0 < target < 1 exact. The residual F(v0) - target is
//     formed from the summed tail directly, or as 1 - (summed + target)
//     from their exact two-sum where F is the other one: nothing cancels.
//   slope = dF/dv at v0, formed from tails.density, within its
//     density_error (tails at a point that is not exact bound its errors
//     themselves: PolishTails).
//   curvature bounds |d log(dF/dv) / dv| near v0 by a form c1 / |v - s1|
//     + c2 / |v - s2| + c3 whose singular points s1, s2 lie at least
//     `scale` from v0.
// The root then lies within a computed half-width of v0 - r / slope, and
// where every point of that interval rounds to one double, that double is
// returned. Nothing either where the root may lie more than 1e-8 of v0 or
// 1e-6 of `scale` from v0, or the slope change by more than 0.1 % between
// them.
std::optional<double> PolishRoot(double v0, const BoundedTails<LD>& tails, bool rising_is_lower,
                                 Quad target, LD slope, double curvature, double scale);
std::optional<double> PolishRoot(double v0, const BoundedTails<Quad>& tails, bool rising_is_lower,
                                 Quad target, Quad slope, double curvature, double scale);

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_BOUNDED_TAILS_H_
