/*
 * Evaluates one reference row two ways, with the program's distribution functions and with
 * Boost.Math, so each result can be scored against the row's exact value. Both pick the function
 * by its name and return nullopt for a name they do not know. The Boost side turns a thrown
 * exception into NaN.
 */
#include "support/reference_eval.h"

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <limits>

#include "distribution/beta.h"
#include "distribution/binomial.h"
#include "distribution/chi_squared.h"
#include "distribution/fisher_f.h"
#include "distribution/student_t.h"

namespace ombrix::testing {
namespace {

// cdf, pdf or quantile of a Boost distribution object by the row's kind.
template <typename Dist>
double ByKind(const Dist& d, const std::string& kind, double arg) {
  // Any kind other than cdf or pdf is taken as a quantile.
  if (kind == "cdf") return boost::math::cdf(d, arg);
  if (kind == "pdf") return boost::math::pdf(d, arg);
  return boost::math::quantile(d, arg);
}

}  // namespace

std::optional<double> EvaluateOurs(const ReferenceRow& r) {
  using distribution::EvaluationKind;
  // Any other kind, "pmf" included, maps to kQuantile; the binomial branch reads r.kind itself.
  const EvaluationKind kind = r.kind == "cdf"   ? EvaluationKind::kCdf
                              : r.kind == "pdf" ? EvaluationKind::kPdf
                                                : EvaluationKind::kQuantile;
  if (r.function == "beta") {
    // A beta row is always evaluated as a quantile, whatever its kind.
    return distribution::BetaQuantile(r.param1, r.param2, r.argument);
  }
  if (r.function == "studentT") {
    return distribution::StudentT(kind, r.param1, r.argument);
  }
  if (r.function == "F") {
    return distribution::FisherF(kind, r.param1, r.param2, r.argument);
  }
  if (r.function == "chisq") {
    return distribution::ChiSquared(kind, r.param1, r.argument);
  }
  if (r.function == "binomial") {
    const distribution::Binomial d{r.param1, r.param2};
    // pmf gives the mass, and any other kind gives the cumulative probability.
    return r.kind == "pmf" ? distribution::BinomialMass(d, r.argument)
                           : distribution::BinomialCumulative(d, r.argument);
  }
  return std::nullopt;
}

std::optional<double> EvaluateBoost(const ReferenceRow& r) {
  try {
    if (r.function == "beta") {
      // ibeta_inv inverts the regularized incomplete beta, which is the Beta distribution's
      // quantile; the kind is ignored here too.
      return boost::math::ibeta_inv(r.param1, r.param2, r.argument);
    }
    if (r.function == "studentT") {
      return ByKind(boost::math::students_t(r.param1), r.kind, r.argument);
    }
    if (r.function == "F") {
      return ByKind(boost::math::fisher_f(r.param1, r.param2), r.kind, r.argument);
    }
    if (r.function == "chisq") {
      return ByKind(boost::math::chi_squared(r.param1), r.kind, r.argument);
    }
    if (r.function == "binomial") {
      // A count of successes: Boost's cdf takes a k that is not whole as a
      // point of its continuous interpolation, so it is given the whole
      // count below, as the program's cumulative probability reads x.
      const boost::math::binomial d(r.param1, r.param2);
      return r.kind == "pmf" ? boost::math::pdf(d, r.argument)
                             : boost::math::cdf(d, std::floor(r.argument));
    }
  } catch (const std::exception&) {
    // UlpError scores this NaN as an infinite error.
    return std::numeric_limits<double>::quiet_NaN();
  }
  return std::nullopt;
}

}  // namespace ombrix::testing
