// The binomial distribution with a real number of trials, and the exec-mode
// methods that read it from positional arguments.
#ifndef OMBRIX_DISTRIBUTION_BINOMIAL_H_
#define OMBRIX_DISTRIBUTION_BINOMIAL_H_

#include <string>
#include <vector>

#include "common/result.h"

namespace ombrix::distribution {

struct BinomialArgs {
  double n = 0;  // trials; need not be an integer
  double p = 0;  // success probability of one trial
  double x = 0;  // the point of evaluation
};

// Reads words 1, 2 and 3 as N, P and x (later words are ignored). Errors:
// "binomial method requires at least 3 arguments: pValue, nValue, xValue",
// then "nValue is not a valid float64 value: WORD" (likewise pValue and
// xValue), for the first word that is not a number within the double range.
Result<BinomialArgs> BinomialValidate(const std::vector<std::string>& args);

struct Binomial {
  double n = 0;
  double p = 0;
};

inline Binomial MakeBinomial(double n, double p) { return {n, p}; }

// Gamma(N+1) / (Gamma(x+1) Gamma(N-x+1)) P^x (1-P)^(N-x) for integer
// 0 <= x <= N, else 0. With P = 0 the mass at 0 is 1, with P = 1 the mass
// at N is 1. NaN for P outside [0, 1] (or NaN) at a point of the support,
// and for an infinite N.
double BinomialMass(const Binomial& d, double x);

// 0 below 0, 1 from N on, else I_{1-P}(N - k, k + 1) with k = floor(x).
// NaN for P outside [0, 1] (or NaN) where 0 <= x < N.
double BinomialCumulative(const Binomial& d, double x);

Result<double> BinomialPDF(const std::vector<std::string>& args);
Result<double> BinomialCDF(const std::vector<std::string>& args);

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_BINOMIAL_H_
