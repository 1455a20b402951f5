// The numeric core's long double kernels against quadruple precision (a
// few units of 2^-113):
// - Stirling's remainder, the fast path's: inside its stated bound at
//   every method's border (the series' start, the edges and centres of
//   every Taylor cell, 1, where the recurrence step ends) and at seeded
//   points from 1e-3 to 40; and that bound no wider than a few units of
//   long double, so that a loose bound cannot hide a wrong coefficient;
// - log(1 + t) - t: within the 6 units of its size that the Beta kernel's
//   bound takes, on both sides of each of its series' term counts and of
//   the cut to the log form.
#include <gtest/gtest.h>
#include <quadmath.h>

#include <cmath>
#include <random>
#include <vector>

#include "distribution/engine/stirling.h"
#include "distribution/engine/stirling_taylor.h"
#include "distribution/engine/wide.h"

namespace ombrix::distribution::engine {
namespace {

Quad ExactRemainder(double z) {
  const Quad q = z;
  return lgammaq(q) - ((q - Quad{0.5}) * logq(q) - q + logq(2 * acosq(-1)) / 2);
}

std::vector<double> Points() {
  std::vector<double> z;
  for (int cell = 0; cell <= kTaylorCells; ++cell) {
    const double edge = 1 + cell / 8.0, centre = edge + 1 / 16.0;
    for (const double v : {std::nextafter(edge, 0.0), edge, std::nextafter(edge, 9.0), centre}) {
      z.push_back(v);
    }
  }
  for (const double v : {kStirlingSeriesFromLD, 0.05, 0.5, 0.999, 1e-3}) z.push_back(v);
  std::mt19937_64 random(20261217);
  std::uniform_real_distribution<double> exponent(-3, std::log10(40.0));
  for (int i = 0; i < 20000; ++i) z.push_back(std::pow(10, exponent(random)));
  return z;
}

TEST(StirlingRemainder, LongDoubleWithinItsBoundAndTheBoundTight) {
  constexpr double kUnit = 0x1p-64;
  int checked = 0;
  for (const double z : Points()) {
    const Bounded<LD> mu = StirlingRemainder(LD{z});
    const double off = static_cast<double>(fabsq(Quad{mu.value} - ExactRemainder(z)));
    ASSERT_LE(off, mu.error) << "z " << z;
    // A few units of the value (and of g(z) ~ log(1/z) / 2 below 1).
    ASSERT_LE(mu.error, kUnit * 8 * (1 + std::fabs(static_cast<double>(mu.value)))) << "z " << z;
    ++checked;
  }
  EXPECT_GT(checked, 20000);
}

TEST(Log1pmx, LongDoubleWithinSixUnits) {
  // t = 2z / (1 - z) where the series in z = t / (2 + t) changes its
  // number of terms, and the cut at |t| = kLog1pmxLogForm.
  std::vector<double> points;
  for (const double z : {1e-3, 0.03, 0.1, 0.15, 0.2, 0.25}) {
    for (const double side : {-1.0, 1.0}) {
      const double t = 2 * side * z / (1 - side * z);
      for (const double v : {std::nextafter(t, -1.0), t, std::nextafter(t, 1.0)}) {
        points.push_back(v);
      }
    }
  }
  for (const double t : {kLog1pmxLogForm, -kLog1pmxLogForm}) {
    points.push_back(std::nextafter(t, 0.0));
    points.push_back(t);
  }
  std::mt19937_64 random(20261218);
  std::uniform_real_distribution<double> uniform(-0.6, 0.6), exponent(-12, 0);
  for (int i = 0; i < 20000; ++i) {
    points.push_back(i % 2 ? uniform(random)
                           : std::copysign(std::pow(10, exponent(random)), uniform(random)));
  }
  for (const double t : points) {
    const Quad exact = Log1pmx(Quad{t});
    const Quad off = fabsq(Quad{Log1pmx(LD{t})} - exact);
    ASSERT_LE(static_cast<double>(off / fabsq(exact)), 6 * 0x1p-64) << "t " << t;
  }
}

}  // namespace
}  // namespace ombrix::distribution::engine
