// The exec methods "binomial-pdf" and "binomial-cdf": reading their words.
#ifndef OMBRIX_CLI_BINOMIAL_METHOD_H_
#define OMBRIX_CLI_BINOMIAL_METHOD_H_

#include <string>
#include <vector>

#include "common/result.h"

namespace ombrix::cli {

struct BinomialQuery {
  double n = 0;  // trials; need not be an integer
  double p = 0;  // success probability of one trial
  double x = 0;  // the point of evaluation
};

// Reads words 1, 2 and 3 as N, P and x (later words are ignored). Errors:
// "binomial method requires at least 3 arguments: pValue, nValue, xValue",
// then "nValue is not a valid float64 value: WORD" (likewise pValue and
// xValue) for the first word that is not a number within the double range.
Result<BinomialQuery> ReadBinomialQuery(const std::vector<std::string>& words);

}  // namespace ombrix::cli

#endif  // OMBRIX_CLI_BINOMIAL_METHOD_H_
