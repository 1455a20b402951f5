// The exec method "polynomial-regression": reading its words, and the
// report's JSON.
#ifndef OMBRIX_CLI_REGRESSION_METHOD_H_
#define OMBRIX_CLI_REGRESSION_METHOD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "regression/analysis.h"

namespace ombrix::cli {

// Splits `text` at every comma (keeping empty pieces), trims Unicode white
// space from each piece and reads it as a number. Error at the first piece
// that is not a number within the double range: "error: unable to parse
// float: PIECE" with the piece as it stood.
Result<std::vector<double>> ReadNumberList(std::string_view text);

struct RegressionInput {
  int64_t degree = 0;  // 1, 2 or 3
  std::vector<double> x, y;
};

// Words 1 to 3: the degree, the x list and the y list. The error's text is
// the method's line, or its two lines when both lists fail:
// "error: degree is not integer.",
// "error: polynomial-regression needs 3 arguments: degree, x list, y list.",
// "error: degree must be 1, 2 or 3.", the lists' own errors,
// "error: x and y lists differ in length (N and M).",
// "error: degree D needs at least D+2 points, got N."
Result<RegressionInput> ReadRegressionInput(const std::vector<std::string>& words);

// {"Coeff":{"K":..,"A":..,"B":..,"C":..},"Model":{"S":..,"RSquared":..,
// "RSquaredAdjusted":..},"Anova":{"DfRegression":..,...,"F":..,"P":..}},
// every value a string holding the number text, no white space, no newline.
std::string RegressionJson(const regression::RegressionAnalysis& r);

}  // namespace ombrix::cli

#endif  // OMBRIX_CLI_REGRESSION_METHOD_H_
