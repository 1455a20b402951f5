// Which function of a distribution the option `m` asks for.
#ifndef OMBRIX_DISTRIBUTION_EVALUATION_KIND_H_
#define OMBRIX_DISTRIBUTION_EVALUATION_KIND_H_

#include <string_view>

namespace ombrix::distribution {

enum class EvaluationKind { kCdf, kPdf, kQuantile };

// Exactly "cdf" or "pdf" (case-sensitive); every other text is the quantile.
inline EvaluationKind ParseEvaluationKind(std::string_view text) {
  if (text == "cdf") return EvaluationKind::kCdf;
  if (text == "pdf") return EvaluationKind::kPdf;
  return EvaluationKind::kQuantile;
}

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_EVALUATION_KIND_H_
