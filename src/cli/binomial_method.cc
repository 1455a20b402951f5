/*
 * Reads the first three words as numbers into a BinomialQuery, stopping at the first word that
 * fails to read and naming that word in the error.
 */
#include "cli/binomial_method.h"

#include "numeric/number_read.h"

namespace ombrix::cli {

Result<BinomialQuery> ReadBinomialQuery(const std::vector<std::string>& words) {
  if (words.size() < 3) {
    return Error::InvalidArgument(
        "binomial method requires at least 3 arguments: pValue, nValue, xValue");
  }
  // Labels for the error message, indexed like the words: word 0 fills n, word 1 fills p and word
  // 2 fills x.
  const char* names[] = {"nValue", "pValue", "xValue"};
  double values[3];
  for (int i = 0; i < 3; ++i) {
    Result<double> v = numeric::ReadFloat(words[i]);
    if (!v.ok()) {
      return Error::InvalidArgument(std::string(names[i]) +
                                    " is not a valid float64 value: " + words[i]);
    }
    values[i] = v.value();
  }
  return BinomialQuery{values[0], values[1], values[2]};
}

}  // namespace ombrix::cli
