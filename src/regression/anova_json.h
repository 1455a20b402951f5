// The regression report as one line of JSON.
#ifndef OMBRIX_REGRESSION_ANOVA_JSON_H_
#define OMBRIX_REGRESSION_ANOVA_JSON_H_

#include <string>

namespace ombrix::regression {

struct RegressionAnalysis;

// {"Coeff":{"K":..,"A":..,"B":..,"C":..},"Model":{"S":..,"RSquared":..,
// "RSquaredAdjusted":..},"Anova":{"DfRegression":..,...,"F":..,"P":..}},
// every value a string holding the number text, no white space, no newline.
std::string AnovaJson(const RegressionAnalysis& r);

}  // namespace ombrix::regression

#endif  // OMBRIX_REGRESSION_ANOVA_JSON_H_
