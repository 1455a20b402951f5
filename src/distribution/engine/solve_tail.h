// Inverting a distribution function: Newton's method on the logarithm of
// a tail probability, in the logarithm of the unknown, kept inside a
// bracket. The logarithms make the steps scale-free: a tail of 1e-300 and
// an unknown of 1e-200 converge as fast as ordinary ones.
#ifndef OMBRIX_DISTRIBUTION_ENGINE_SOLVE_TAIL_H_
#define OMBRIX_DISTRIBUTION_ENGINE_SOLVE_TAIL_H_

#include <cmath>
#include <limits>

#include "distribution/engine/regimes.h"
#include "distribution/engine/wide.h"

namespace ombrix::distribution::engine {

// A tail probability at a point and the density there (|d tail / d v|).
struct TailAndDensity {
  LD tail;
  LD density;
};

inline bool NeverSettled(LD, LD) { return false; }

// The double a solution v stands for: +Inf beyond the doubles.
inline double DoubleOf(LD v) {
  return v > std::numeric_limits<double>::max() ? HUGE_VAL : static_cast<double>(v);
}

// Settled for a solution returned as DoubleOf(v).
inline bool SameDouble(LD lo, LD hi) { return DoubleOf(lo) == DoubleOf(hi); }

// The most evaluations a solve takes inside its bracket: far more than
// the slowest convergence seen (about 40, from a guess 1e300 off).
inline constexpr int kSolveSteps = 100;

// Solves tail(v) = target for v in [lo, hi], 0 <= lo < hi < +Inf.
//
// `evaluate(v)` gives the tail at v and the density there (|d tail / dv|);
// the tail rises with v (`rising`) or falls, and the target lies strictly
// between its values at the ends.
//
// Returns:
//  - hi when the tail has not reached the target by hi (kBeyondDoubles,
//    for a quantile beyond the doubles), lo when it has passed it by lo;
//    the ends are evaluated only when the iteration heads
//    for them, and never with `inside` (the root is then known to lie
//    strictly between them, and the point may degenerate at the ends);
//    at lo = 0 the tail is taken as its limit, 0 rising or 1 falling;
//  - with lo = 0, a root below kBottom may come back as 0 (it is 0 as every
//    double), or as the long double it is;
//  - otherwise a v in the bracket within about 1e-19 of the root, or any v
//    of the bracket once `settled(lo, hi)` says that all of it gives the
//    same answer (where the answer hardly depends on v, the tail's own
//    rounding would otherwise keep the iteration going, and beyond the
//    doubles every v is the same infinity).
//
// With `root`, the solution is also given there in quadruple precision:
// where the last Newton step was below long double's resolution, v - v
// step from its last point (the root itself to about the tail's relative
// error over the slope of log tail in log v, below long double's grid);
// else the v returned.
//
// Method: Newton's steps on log tail in log v from `guess` (from inside
// the bracket if the guess is not), halving the bracket, in log v where it
// spans orders of magnitude, when a step would leave it. At most
// kSolveSteps evaluations inside the bracket and one at each end.
template <typename Evaluate, typename Settled = bool (*)(LD, LD)>
LD SolveTail(const Evaluate& evaluate, LD target, bool rising, LD guess, LD lo, LD hi,
             bool inside = false, const Settled& settled = NeverSettled, Quad* root = nullptr) {
  auto done = [root](LD v) {
    if (root) *root = v;
    return v;
  };
  // The ends are evaluated only when the iteration heads for them.
  bool lo_known = inside, hi_known = inside;
  LD v = guess;
  if (!(v > lo && v < hi)) v = (lo + hi) / 2;
  // A Newton step in log v whose exponential stays within long double's
  // range (e^+-11356); a step below 4e-19 is within its resolution.
  constexpr LD kLogRange = 11000, kConverged = 4e-19L, kCreep = 1e-17L, kOvershoot = 3e-17L;
  for (int i = 0; i < kSolveSteps; ++i) {
    const TailAndDensity e = evaluate(v);
    if (e.tail == target) return done(v);
    // Below the target on the rising side: the root lies above v.
    const bool root_above = (e.tail < target) == rising;
    (root_above ? lo : hi) = v;
    (root_above ? lo_known : hi_known) = true;
    if (settled(lo, hi)) return done(v);
    LD next = v;
    bool newton = false;
    bool far_below = false;  // Newton heads below anything long double holds
    if (e.tail > 0 && e.density > 0 && std::isfinite(e.tail)) {
      // d log tail / d log v = v density / tail, with the sign of the slope.
      const LD slope = v * e.density / e.tail * (rising ? 1 : -1);
      // log(tail / target), not the difference of the logarithms: for a
      // target of 1e-229 each logarithm is 527 to within 3e-17, which is
      // more than the step that remains near the root.
      const LD step = std::log(e.tail / target) / slope;
      if (std::fabs(step) <= kConverged) {
        // e^-step = 1 - step to 1e-37.
        if (root) *root = Quad{v} - Quad{v} * Quad{step};
        return v * std::exp(-step);
      }
      if (std::isfinite(step) && std::fabs(step) < kLogRange) {
        next = v * std::exp(-step);
        newton = next > lo && next < hi;
        // A step below kCreep is within a few units of the tail's own
        // rounding over a gentle slope: the steps that follow may creep
        // towards the root from one side, a unit at a time, never below
        // kConverged and never bracketing it. Stepping kOvershoot past it
        // brackets the root within about that, which ends the solve where
        // `settled` says that all of it gives one answer (and is not
        // tried elsewhere, nor where the bracket is already as tight).
        if (std::fabs(step) < kCreep) {
          const LD past = v * std::exp(-(step + (step > 0 ? kOvershoot : -kOvershoot)));
          if (newton && past > lo && past < hi && settled(std::min(v, past), std::max(v, past))) {
            next = past;
          }
        }
      }
      far_below = step > 0 && !(std::fabs(step) < kLogRange);
    }
    if (!newton) {
      // Halve the bracket (in log v where it spans orders of magnitude),
      // first checking an end that has not been looked at.
      if (!hi_known && !(next < hi)) {
        const TailAndDensity end = evaluate(hi);
        if ((end.tail < target) == rising) return done(hi);
        hi_known = true;
      }
      if (!lo_known && !(next > lo)) {
        const TailAndDensity end =
            lo > 0 ? evaluate(lo) : TailAndDensity{rising ? LD{0} : LD{1}, 0};
        if ((end.tail > target) == rising) return done(lo);
        lo_known = true;
      }
      if (lo == 0) {
        // Down through the orders of magnitude; straight to the bottom of
        // long double's range (far below the doubles) when Newton's step
        // points there. Below it the answer is 0 for any double.
        if (hi <= kBottom) return done(0);
        next = far_below ? kBottom : std::max(kBottom, std::min(v, hi) * 1e-100L);
      } else if (hi / lo > 4) {
        next = std::sqrt(lo) * std::sqrt(hi);
      } else {
        next = lo + (hi - lo) / 2;
      }
      if (!(next > lo && next < hi)) return done(v);  // the bracket is one step wide
    }
    v = next;
  }
  return done(v);
}

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_SOLVE_TAIL_H_
