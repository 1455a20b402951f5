// Stirling's remainder in long double, the fast path's, against the same
// remainder from libquadmath's log-gamma (within a few units of 2^-113):
// inside its stated bound at every method's border (the series' start, the
// edges and centres of every Taylor cell, 1, where the recurrence step
// ends) and at seeded points from 1e-3 to 40; and that bound no wider than
// a few units of long double, so that a loose bound cannot hide a wrong
// coefficient.
#include "distribution/engine/stirling.h"

#include <gtest/gtest.h>
#include <quadmath.h>

#include <cmath>
#include <random>
#include <vector>

#include "distribution/engine/stirling_taylor.h"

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

}  // namespace
}  // namespace ombrix::distribution::engine
