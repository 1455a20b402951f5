// The far tail of a Beta distribution with one tiny shape, where the
// quantile is exponentially sensitive to the probability: Beta(s, B) with
// s <= kTinyShape puts nearly all its mass at 0, and its far tail
// 1 - I_v(s, B) is about s log(1/v); a probability known to 1e-19 then
// leaves log v uncertain by 1e-19 log(1/v), up to a whole unit in the last
// place of v (and the quadruple-precision rounding test does not settle
// it: measured up to shapes of 1e-9). The tail is solved here for log v in
// a form whose large part, -expm1(s log v) / s, is exact, and whose other
// parts are exact to second order in s. It serves the Beta quantile
// (beta.cc: Beta(s, B) with 1 - p in its far tail, Beta(B, s) with p), the
// F quantile (fisher_f.cc, a degree of freedom d with d/2 <= kTinyShape) and
// Student's t quantile near the centre (student_t.cc, nu/2 <= kTinyShape:
// the central probability is the far tail of Beta(nu/2, 1/2)).
#ifndef OMBRIX_DISTRIBUTION_ENGINE_TINY_SHAPE_H_
#define OMBRIX_DISTRIBUTION_ENGINE_TINY_SHAPE_H_

#include <optional>

#include "distribution/engine/wide.h"

namespace ombrix::distribution::engine {

// For Beta(s, B), s <= kTinyShape (regimes.h), B > 0 finite: log v, where v is the
// point on the tiny shape's side (x for Beta(s, B)) at which the far tail
// 1 - I_v(s, B) equals `target` (> 0), to within about 1e-19 absolute
// (see tiny_shape.cc for the terms of higher order in s). Nothing
// when the far tail at that point is not dominated by log(1/v) (target
// below 1 / B(s, B), or a point above 1/e: there the general solver is
// well conditioned).
std::optional<Quad> TinyShapeFarTailLogQuantile(Quad s, Quad big, double target);

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_TINY_SHAPE_H_
