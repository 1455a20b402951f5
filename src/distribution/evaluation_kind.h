// Which function of a distribution is asked for.
#ifndef OMBRIX_DISTRIBUTION_EVALUATION_KIND_H_
#define OMBRIX_DISTRIBUTION_EVALUATION_KIND_H_

namespace ombrix::distribution {

enum class EvaluationKind {
  kCdf,       // the distribution function at a point
  kPdf,       // the density at a point
  kQuantile,  // the point at which the distribution function equals a probability
};

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_EVALUATION_KIND_H_
