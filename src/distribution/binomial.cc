#include "distribution/binomial.h"

#include <cmath>
#include <limits>

#include <boost/math/special_functions/beta.hpp>
#include <boost/multiprecision/float128.hpp>

#include "distribution/boost_policy.h"
#include "numeric/number_read.h"

// Boost.Math gives each special function, for each type it is used with, an
// "initializer" that evaluates the function once at program start, so that
// the function's internal tables exist before any thread runs. In quadruple
// precision that start-up work (software arithmetic, ~280k instructions)
// nearly doubled the start-up of every exec-mode run, binomial or not. The
// tables are function-local statics, which C++ initialises thread-safely on
// first use, so for this type the initializers are left out.
namespace boost::math {
namespace detail {
using ombrix_quad = boost::multiprecision::float128;
template <class Policy, class Tag>
struct erf_initializer<ombrix_quad, Policy, Tag> {
  static void force_instantiate() {}
};
template <class Policy, class Tag>
struct expm1_initializer<ombrix_quad, Policy, Tag> {
  static void force_instantiate() {}
};
template <class Policy, class Tag>
struct log1p_initializer<ombrix_quad, Policy, Tag> {
  static void force_instantiate() {}
};
template <class Policy>
struct igamma_initializer<ombrix_quad, Policy> {
  static void force_instantiate() {}
};
template <class Policy>
struct lgamma_initializer<ombrix_quad, Policy> {
  static void force_instantiate() {}
};
}  // namespace detail
namespace lanczos {
template <class Lanczos>
struct lanczos_initializer<Lanczos, boost::multiprecision::float128> {
  static void force_instantiate() {}
};
}  // namespace lanczos
}  // namespace boost::math

namespace ombrix::distribution {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using LD = long double;
using Quad = boost::multiprecision::float128;

// Boost's incomplete beta loses about (shape x machine epsilon) relative to
// the working precision for large shapes: long double keeps that below a
// tenth of a double ULP up to here, quadruple precision (software, slower)
// beyond.
constexpr double kLongDoubleShapes = 1000;

// Evaluates f in long double, or in quadruple precision for large N.
template <typename F>
double WithPrecisionFor(double n, F f) {
  if (std::fabs(n) <= kLongDoubleShapes) return static_cast<double>(f(LD{}));
  return static_cast<double>(f(Quad{}));
}

}  // namespace

Result<BinomialArgs> BinomialValidate(const std::vector<std::string>& args) {
  if (args.size() < 3) {
    return Error::InvalidArgument(
        "binomial method requires at least 3 arguments: pValue, nValue, xValue");
  }
  const char* names[] = {"nValue", "pValue", "xValue"};
  double values[3];
  for (int i = 0; i < 3; ++i) {
    Result<double> v = numeric::ReadFloat(args[i]);
    if (!v.ok()) {
      return Error::InvalidArgument(std::string(names[i]) +
                                    " is not a valid float64 value: " + args[i]);
    }
    values[i] = v.value();
  }
  return BinomialArgs{values[0], values[1], values[2]};
}

// The mass is I'_P(x + 1, N - x + 1) / (N + 1): the incomplete beta
// derivative is P^x (1-P)^(N-x) / B(x+1, N-x+1), and 1 / B(x+1, N-x+1) is
// (N + 1) times the generalized binomial coefficient. Boost evaluates it
// without the lgamma differences that cost digits for large N; the wider
// working precision keeps its last bits.
double BinomialMass(const Binomial& d, double x) {
  if (!(x >= 0) || !(x <= d.n) || x != std::floor(x)) return 0;
  if (!(d.p >= 0 && d.p <= 1) || std::isinf(d.n)) return kNaN;
  if (d.p == 0) return x == 0 ? 1.0 : 0.0;
  if (d.p == 1) return x == d.n ? 1.0 : 0.0;
  return WithPrecisionFor(d.n, [&](auto zero) {
    using T = decltype(zero);
    const T n = d.n, k = x;
    return boost::math::ibeta_derivative(k + 1, n - k + 1, T(d.p), NoThrow()) /
           (n + 1);
  });
}

// I_{1-P}(N - k, k + 1) = 1 - I_P(k + 1, N - k), taken as the complement so
// that P is used as given rather than through 1 - P.
double BinomialCumulative(const Binomial& d, double x) {
  if (x < 0) return 0;
  if (x >= d.n) return 1;
  if (std::isnan(x) || std::isnan(d.n)) return kNaN;
  if (!(d.p >= 0 && d.p <= 1)) return kNaN;
  if (d.p == 0) return 1;
  if (d.p == 1) return 0;
  return WithPrecisionFor(d.n, [&](auto zero) {
    using T = decltype(zero);
    const T n = d.n, k = std::floor(x);
    return boost::math::ibetac(k + 1, n - k, T(d.p), NoThrow());
  });
}

Result<double> BinomialPDF(const std::vector<std::string>& args) {
  Result<BinomialArgs> a = BinomialValidate(args);
  if (!a.ok()) return a.error();
  return BinomialMass(MakeBinomial(a.value().n, a.value().p), a.value().x);
}

Result<double> BinomialCDF(const std::vector<std::string>& args) {
  Result<BinomialArgs> a = BinomialValidate(args);
  if (!a.ok()) return a.error();
  return BinomialCumulative(MakeBinomial(a.value().n, a.value().p), a.value().x);
}

}  // namespace ombrix::distribution
