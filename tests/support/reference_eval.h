// Evaluates a reference row with the program's evaluators, or with a direct
// call of Boost.Math's distribution classes (the baseline to beat).
#ifndef OMBRIX_TESTS_SUPPORT_REFERENCE_EVAL_H_
#define OMBRIX_TESTS_SUPPORT_REFERENCE_EVAL_H_

#include <optional>

#include "support/reference_table.h"

namespace ombrix::testing {

// nullopt for a function the program does not evaluate (yet).
std::optional<double> EvaluateOurs(const ReferenceRow& row);
std::optional<double> EvaluateBoost(const ReferenceRow& row);

}  // namespace ombrix::testing

#endif  // OMBRIX_TESTS_SUPPORT_REFERENCE_EVAL_H_
