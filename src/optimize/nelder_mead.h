// The Nelder-Mead downhill simplex: a minimiser that needs no derivatives.
#ifndef OMBRIX_OPTIMIZE_NELDER_MEAD_H_
#define OMBRIX_OPTIMIZE_NELDER_MEAD_H_

#include <functional>
#include <vector>

#include "common/result.h"

namespace ombrix::optimize {

struct NelderMeadOptions {
  double step = 0.05;        // absolute offset of the initial vertices
  double tolerance = 1e-10;  // an improvement of the best value beyond this resets patience
  int patience = 100;        // checks without such an improvement before the end
  // A safety net, not a convergence rule: ordinary fits end after a few
  // thousand evaluations, but on degenerate data the best value can keep
  // creeping down while the vertices drift towards the ends of the double
  // range, which takes millions of steps. The search then ends here with
  // its best vertex.
  long max_evaluations = 1000000;
};

struct NelderMeadResult {
  std::vector<double> x;  // the best vertex at the last check
  double value = 0;       // its objective value
  long evaluations = 0;   // objective calls, the start's included
};

using Objective = std::function<double(const std::vector<double>&)>;

// Minimises `f` from `start`, with the coefficients of dimension d:
// reflection 1, expansion 1 + 2/d, contraction 3/4 - 1/(2d), shrink 1 - 1/d.
// The only failures: "optimize: initial function value is infinite" and
// "optimize: initial function value is NaN" for the start's value. There is
// no limit on iterations; the search ends once `patience` checks in a row
// bring no improvement beyond `tolerance` (or, as a safety net, after
// `max_evaluations`). Vertices whose value is NaN rank
// after every number, so they are the first to be replaced.
Result<NelderMeadResult> NelderMead(const Objective& f, const std::vector<double>& start,
                                    const NelderMeadOptions& options = {});

}  // namespace ombrix::optimize

#endif  // OMBRIX_OPTIMIZE_NELDER_MEAD_H_
