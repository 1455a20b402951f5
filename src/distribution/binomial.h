// The binomial distribution with a real number of trials.
#ifndef OMBRIX_DISTRIBUTION_BINOMIAL_H_
#define OMBRIX_DISTRIBUTION_BINOMIAL_H_

namespace ombrix::distribution {

struct Binomial {
  double n = 0;
  double p = 0;
};

// Gamma(N+1) / (Gamma(x+1) Gamma(N-x+1)) P^x (1-P)^(N-x) for integer
// 0 <= x <= N, else 0. With P = 0 the mass at 0 is 1, with P = 1 the mass
// at N is 1. NaN for P outside [0, 1] (or NaN) at a point of the support,
// and for an infinite N.
double BinomialMass(const Binomial& d, double x);

// 0 below 0, 1 from N on, else I_{1-P}(N - k, k + 1) with k = floor(x).
// NaN for P outside [0, 1] (or NaN) where 0 <= x < N.
double BinomialCumulative(const Binomial& d, double x);

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_BINOMIAL_H_
