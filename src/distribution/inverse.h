// Inverting a distribution function: Newton's method on the logarithm of
// a tail probability, in the logarithm of the unknown, kept inside a
// bracket. The logarithms make the steps scale-free: a tail of 1e-300 and
// an unknown of 1e-200 converge as fast as ordinary ones.
#ifndef OMBRIX_DISTRIBUTION_INVERSE_H_
#define OMBRIX_DISTRIBUTION_INVERSE_H_

#include <cmath>
#include <limits>

#include "distribution/wide.h"

namespace ombrix::distribution {

// A tail probability at a point and the density there (|d tail / d v|).
struct TailAndDensity {
  LD tail;
  LD density;
};

// Solves tail(v) = target for v in [lo, hi] (0 <= lo < hi <= +Inf), where
// `evaluate(v)` gives the tail and the density and the tail rises with v
// (`rising`) or falls. Returns hi if the tail has not reached the target
// by hi, lo if it has passed it by lo; with `inside`, the root is known to
// lie strictly between them and the ends are never evaluated (the point
// may degenerate there). At most 100 evaluations: Newton
// steps on log tail in log v from `guess`, halving the bracket when a
// step would leave it; ends when a step is below 1e-19 of v, or when
// `settled(lo, hi)` says that every v of the bracket gives the same answer
// (what is returned never leaves it): where the answer hardly depends on
// v, the tail's own rounding would otherwise keep the iteration going to
// the end, and beyond the doubles every v is the same infinity.
// Near the bottom of long double's range (whose smallest normal number is
// about 3.4e-4932).
inline constexpr LD kBottom = 1e-4900L;

inline bool NeverSettled(LD, LD) { return false; }

// The double a solution v stands for: +Inf beyond the doubles.
inline double DoubleOf(LD v) {
  return v > std::numeric_limits<double>::max() ? HUGE_VAL : static_cast<double>(v);
}

// Settled for a solution returned as DoubleOf(v).
inline bool SameDouble(LD lo, LD hi) { return DoubleOf(lo) == DoubleOf(hi); }

template <typename Evaluate, typename Settled = bool (*)(LD, LD)>
LD SolveTail(const Evaluate& evaluate, LD target, bool rising, LD guess, LD lo, LD hi,
             bool inside = false, const Settled& settled = NeverSettled) {
  // The ends are evaluated only when the iteration heads for them.
  bool lo_known = inside, hi_known = inside;
  LD v = guess;
  if (!(v > lo && v < hi)) v = std::isinf(hi) ? std::max(lo * 2, LD{1}) : (lo + hi) / 2;
  for (int i = 0; i < 100; ++i) {
    const TailAndDensity e = evaluate(v);
    if (e.tail == target) return v;
    // Below the target on the rising side: the root lies above v.
    const bool root_above = (e.tail < target) == rising;
    (root_above ? lo : hi) = v;
    (root_above ? lo_known : hi_known) = true;
    if (settled(lo, hi)) return v;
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
      // A step within long double's resolution: converged.
      if (std::fabs(step) <= 4e-19L) return v * std::exp(-step);
      if (std::isfinite(step) && std::fabs(step) < 11000) {
        next = v * std::exp(-step);
        newton = next > lo && next < hi;
      }
      far_below = step > 0 && !(std::fabs(step) < 11000);
    }
    if (!newton) {
      // Halve the bracket (in log v where it spans orders of magnitude),
      // first checking an end that has not been looked at.
      if (!hi_known && !(next < hi)) {
        if (!std::isfinite(hi)) return hi;
        const TailAndDensity end = evaluate(hi);
        if ((end.tail < target) == rising) return hi;
        hi_known = true;
      }
      if (!lo_known && !(next > lo)) {
        const TailAndDensity end =
            lo > 0 ? evaluate(lo) : TailAndDensity{rising ? LD{0} : LD{1}, 0};
        if ((end.tail > target) == rising) return lo;
        lo_known = true;
      }
      if (std::isinf(hi)) {
        next = v * 16;
      } else if (lo == 0) {
        // Down through the orders of magnitude; straight to the bottom of
        // long double's range (far below the doubles) when Newton's step
        // points there. Below it the answer is 0 for any double.
        if (hi <= kBottom) return 0;
        next = far_below ? kBottom : std::max(kBottom, std::min(v, hi) * 1e-100L);
      } else if (hi / lo > 4) {
        next = std::sqrt(lo) * std::sqrt(hi);
      } else {
        next = lo + (hi - lo) / 2;
      }
      if (!(next > lo && next < hi)) return v;  // the bracket is one step wide
    }
    v = next;
  }
  return v;
}

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_INVERSE_H_
