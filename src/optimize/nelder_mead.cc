/*
 * Minimises an objective without derivatives by the Nelder-Mead simplex method. NelderMead
 * evaluates the start and rejects a NaN or +Inf value. It then builds d + 1 vertices (the start
 * and one copy per coordinate offset by options.step) and orders them. After that it alternates
 * Search::Check on the best value with Search::Step until Check ends the search. Search counts
 * every evaluation and keeps the patience state across checks. Step, Replace and Shrink keep the
 * simplex sorted by Before (index 0 best, last worst), which every step relies on.
 */
#include "optimize/nelder_mead.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix::optimize {
namespace {

struct Vertex {
  std::vector<double> x;
  double f;
};

// The rank order of values: NaN after every number.
bool Before(double a, double b) {
  // NaN is never before anything, NaN included, so two NaNs tie and the stable sort and Replace
  // keep them in their current order.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// x = from + coef * (from - away), coordinate by coordinate.
std::vector<double> Along(const std::vector<double>& from, const std::vector<double>& away,
                          double coef) {
  // With from = centroid c and away = worst w, coef 1 reflects w through c (c = 0, w = 2 gives
  // -2), and a negative coef lands between c and w.
  std::vector<double> x(from.size());
  for (size_t i = 0; i < x.size(); ++i) x[i] = from[i] + coef * (from[i] - away[i]);
  return x;
}

class Search {
 public:
  // NelderMead returns before any Step when d is 0, so the coefficient divisions by d_ never see
  // zero.
  Search(const Objective& f, const NelderMeadOptions& o, size_t d)
      : f_(f), options_(o), d_(static_cast<double>(d)) {}

  double Evaluate(const std::vector<double>& x) {
    ++evaluations_;
    return f_(x);
  }

  // One convergence check; true when the search is over.
  bool Check(double best) {
    // The evaluation cap is tested before anything else, so it can end the search even at the
    // first check.
    if (evaluations_ >= options_.max_evaluations) return true;
    if (first_check_) {
      first_check_ = false;
      reference_ = best;
      return false;
    }
    // reference_ moves only on a real improvement, so gains smaller than tolerance accumulate
    // against it until they exceed it. A NaN best makes this comparison false and counts as
    // unimproved.
    if (reference_ - best > options_.tolerance) {
      reference_ = best;
      unimproved_ = 0;
      return false;
    }
    return ++unimproved_ >= options_.patience;
  }

  // Puts an accepted vertex in place of the worst, ahead of equal values.
  void Replace(std::vector<Vertex>& simplex, Vertex v) {
    // Dropping the last vertex and inserting before the first one not better keeps the order. For
    // values 1, 3, 3, 5 and a new 3, the result is 1, 3 (new), 3, 3.
    simplex.pop_back();
    auto at = std::find_if(simplex.begin(), simplex.end(),
                           [&](const Vertex& u) { return !Before(u.f, v.f); });
    simplex.insert(at, std::move(v));
  }

  // stable_sort leaves equal values in insertion order, so the start, pushed last, sorts after
  // shifted vertices of equal value.
  static void Order(std::vector<Vertex>& simplex) {
    std::stable_sort(simplex.begin(), simplex.end(),
                     [](const Vertex& a, const Vertex& b) { return Before(a.f, b.f); });
  }

  // One step: reflection, expansion, contraction or shrink.
  void Step(std::vector<Vertex>& simplex) {
    // The centroid c averages every vertex except the worst.
    const size_t worst = simplex.size() - 1;
    std::vector<double> c(simplex[0].x.size(), 0.0);
    for (size_t v = 0; v < worst; ++v) {
      for (size_t i = 0; i < c.size(); ++i) c[i] += simplex[v].x[i];
    }
    for (double& ci : c) ci /= static_cast<double>(worst);
    const std::vector<double>& w = simplex[worst].x;
    // f_second is the second-worst value. For d = 1 the simplex has two vertices, so it equals
    // f_best.
    const double f_best = simplex[0].f, f_second = simplex[worst - 1].f, f_worst = simplex[worst].f;

    Vertex r{Along(c, w, kReflection), 0};
    r.f = Evaluate(r.x);
    // A NaN reflection fails every comparison here and falls through to the inside contraction.
    if (f_best <= r.f && r.f < f_second) return Replace(simplex, std::move(r));
    if (r.f < f_best) {
      Vertex e{Along(c, w, Expansion()), 0};
      e.f = Evaluate(e.x);
      return Replace(simplex, e.f < r.f ? std::move(e) : std::move(r));
    }
    // The outside contraction is kept if no worse than the reflection. The inside one must beat
    // the worst strictly, otherwise the simplex shrinks.
    if (f_second <= r.f && r.f < f_worst) {
      Vertex oc{Along(c, w, Contraction()), 0};
      oc.f = Evaluate(oc.x);
      if (oc.f <= r.f) return Replace(simplex, std::move(oc));
    } else {
      Vertex ic{Along(c, w, -Contraction()), 0};
      ic.f = Evaluate(ic.x);
      if (ic.f < f_worst) return Replace(simplex, std::move(ic));
    }
    Shrink(simplex);
  }

  long evaluations() const { return evaluations_; }

 private:
  static constexpr double kReflection = 1;
  // For d = 2 these give expansion 2, contraction 0.5 and shrink 0.5.
  double Expansion() const { return 1 + 2 / d_; }
  double Contraction() const { return 0.75 - 1 / (2 * d_); }
  double ShrinkFactor() const { return 1 - 1 / d_; }

  void Shrink(std::vector<Vertex>& simplex) {
    // Every vertex but the best moves towards it and is evaluated again. The values change, so the
    // whole simplex is re-sorted.
    const std::vector<double> best = simplex[0].x;
    for (size_t v = 1; v < simplex.size(); ++v) {
      std::vector<double>& x = simplex[v].x;
      for (size_t i = 0; i < x.size(); ++i) x[i] = best[i] + ShrinkFactor() * (x[i] - best[i]);
      simplex[v].f = Evaluate(x);
    }
    Order(simplex);
  }

  const Objective& f_;
  const NelderMeadOptions& options_;
  const double d_;
  long evaluations_ = 0;
  bool first_check_ = true;
  double reference_ = 0;
  int unimproved_ = 0;
};

}  // namespace

Result<NelderMeadResult> NelderMead(const Objective& f, const std::vector<double>& start,
                                    const NelderMeadOptions& options) {
  Search search(f, options, start.size());
  // The start's evaluation is counted, so evaluations includes it.
  const double f0 = search.Evaluate(start);
  if (std::isnan(f0)) return Error::InvalidArgument("optimize: initial function value is NaN");
  if (f0 == std::numeric_limits<double>::infinity()) {
    return Error::InvalidArgument("optimize: initial function value is infinite");
  }
  const auto result = [&](const Vertex& best) {
    return NelderMeadResult{best.x, best.f, search.evaluations()};
  };
  // A cap of one evaluation ends the search here. An empty start has no simplex to build and
  // returns its own value.
  if (search.Check(f0) || start.empty()) return result({start, f0});

  // The shifted vertices in coordinate order, then the start.
  std::vector<Vertex> simplex;
  // Start (1, 2) with step 0.05 gives vertices (1.05, 2) and (1, 2.05), then (1, 2).
  for (size_t j = 0; j < start.size(); ++j) {
    Vertex v{start, 0};
    v.x[j] += options.step;
    v.f = search.Evaluate(v.x);
    simplex.push_back(std::move(v));
  }
  simplex.push_back({start, f0});
  Search::Order(simplex);
  while (!search.Check(simplex[0].f)) search.Step(simplex);
  return result(simplex[0]);
}

}  // namespace ombrix::optimize
