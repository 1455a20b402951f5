// Polynomial least squares of degree 1 to 3.
#ifndef OMBRIX_REGRESSION_POLYNOMIAL_H_
#define OMBRIX_REGRESSION_POLYNOMIAL_H_

#include <array>
#include <cstdint>
#include <vector>

namespace ombrix::regression {

// `value` rounded to `places` decimals ("%.*f": the exact value, ties to
// even) and read back; NaN and the infinities are returned unchanged, and a
// negative value that rounds to zero gives -0.
double FloatRound(int places, double value);

// Slot j multiplies x^j.
using Coefficients = std::array<double, 4>;

// Degree 1: the simple linear regression, unrounded. Degree 2 and 3: the
// least-squares solution of the design matrix (columns 1, x, x^2, x^3 by
// repeated multiplication) through a QR factorisation, slots 0 to 2 rounded
// to 8 places, slot 3 (degree 3) unrounded. A design without full column
// rank (fewer distinct x than coefficients) gets the minimum-norm
// least-squares solution. Expects equal, non-empty lists.
Coefficients FitCoefficients(const std::vector<double>& x, const std::vector<double>& y,
                             int64_t degree);

// The fitted polynomial at each x, rounded to 8 places:
// (K + A x) + (B x) x for degree 2, ((K + A x) + (B x) x) + ((C x) x) x else.
std::vector<double> PredictRounded(const Coefficients& c, const std::vector<double>& x,
                                   int64_t degree);

}  // namespace ombrix::regression

#endif  // OMBRIX_REGRESSION_POLYNOMIAL_H_
