#include "optimize/gompertz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "optimize/nelder_mead.h"
#include "support/run_program.h"

namespace ombrix::optimize {
namespace {

using testing::RunOmbrix;

// 100 * 0.1^(0.5^t) for t = 1..n, each written with all its digits.
std::vector<std::string> ExactSeries(int n) {
  std::vector<std::string> words;
  for (int t = 1; t <= n; ++t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", 100 * std::pow(0.1, std::pow(0.5, t)));
    words.push_back(buf);
  }
  return words;
}

std::vector<double> PrintedValues(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (std::string w; in >> w;) v.push_back(std::strtod(w.c_str(), nullptr));
  return v;
}

TEST(GompertzMethod, FitsExactDataToTheTrueParameters) {
  for (int n : {6, 7, 8, 9, 12}) {
    SCOPED_TRACE(n);
    std::vector<std::string> args = {"-exec", "-method", "gompertz"};
    for (const std::string& w : ExactSeries(n)) args.push_back(w);
    const auto r = RunOmbrix(args);
    EXPECT_EQ(r.status, 0);
    const std::vector<double> bak = PrintedValues(r.out);
    ASSERT_EQ(bak.size(), 3u) << r.out;
    EXPECT_NEAR(bak[0], 0.5, 1e-9 * 0.5);
    EXPECT_NEAR(bak[1], 0.1, 1e-9 * 0.1);
    EXPECT_NEAR(bak[2], 100, 1e-9 * 100);
  }
}

TEST(GompertzMethod, ReportsAFailedStartAndPrintsZeros) {
  struct Case {
    std::vector<std::string> words;
    const char* out;
  };
  const Case kCases[] = {
      {{"1", "0", "3"}, "Error: optimize: initial function value is NaN\n0 0 0\n"},
      {{"--", "5", "-1", "7", "8", "9", "10"},
       "Error: optimize: initial function value is NaN\n0 0 0\n"},
      {{}, "NaN NaN NaN\n"},
      {{"x", "y"}, "NaN NaN NaN\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {"-exec", "-method", "gompertz"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const auto r = RunOmbrix(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(GompertzMethod, UnreadableWordsLeaveNoGap) {
  const auto with = RunOmbrix({"-exec", "-method", "gompertz", "1", "x", "2", "3", "4"});
  const auto without = RunOmbrix({"-exec", "-method", "gompertz", "1", "2", "3", "4"});
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(PrintedValues(with.out).size(), 3u);
}

TEST(ThreeSum, ExactForThirdsOfGeometricData) {
  std::vector<double> data;
  for (int t = 1; t <= 9; ++t) data.push_back(100 * std::pow(0.1, std::pow(0.5, t)));
  const std::array<double, 3> kab = ThreeSum(data);
  EXPECT_NEAR(kab[0], 100, 1e-10);
  EXPECT_NEAR(kab[1], 0.1, 1e-12);
  EXPECT_NEAR(kab[2], 0.5, 1e-12);
}

// The least-squares minimum found by an independent method: Newton's
// method on the gradient of the sum of squares in mpmath at 40 digits.
TEST(GompertzSearch, ReachesTheLeastSquaresMinimum) {
  struct Case {
    std::vector<double> data;
    double k, a, b, sum_of_squares;
  };
  const Case kCases[] = {
      {{31.6, 56.2, 75, 86.6, 93.1, 96.5},
       100.05373956039920108,
       0.099817009551811658719,
       0.50020820273323898139,
       0.00070199947064023511634},
      {{12, 25, 41, 58, 70, 80, 86, 91, 93},
       98.655192089324958436,
       0.032225028885156708434,
       0.63001528564354074691,
       2.0941549683549328672},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.k);
    Result<GompertzCurve> fit = FitGompertz(c.data);
    ASSERT_TRUE(fit.ok()) << fit.error().message;
    // The search stops on improvements below 1e-10 in the sum: the
    // parameters then agree to about 1e-9 of their size.
    EXPECT_NEAR(fit.value().k, c.k, 1e-8 * c.k);
    EXPECT_NEAR(fit.value().a, c.a, 1e-8 * c.a);
    EXPECT_NEAR(fit.value().b, c.b, 1e-8 * c.b);
    const double reached = GompertzObjective(c.data, {fit.value().k, fit.value().a, fit.value().b});
    EXPECT_NEAR(reached, c.sum_of_squares, 1e-9);
  }
}

// gompertz.csv (beside this test; written by generate_gompertz.py with
// mpmath): series of 4 to 11 observations, each with its three-sum start
// with a bound on the error that computing it in doubles may make (the
// rounding of the logarithms and partial sums, magnified by the
// differences S2 - S1, S3 - S2 and r - 1: 4e-14 to 2e-12 here), and its
// least-squares optimum, computed at 50 digits.
struct GompertzRow {
  std::string label;
  std::vector<double> data;
  std::array<double, 3> start;  // K, a, b
  double start_tolerance = 0;   // relative
  std::array<double, 3> best;   // K, a, b
  double sum_of_squares = 0;
};

std::vector<GompertzRow> LoadGompertzTable() {
  std::ifstream in(OMBRIX_GOMPERTZ_TABLE);
  std::vector<GompertzRow> rows;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
    if (f.size() != 10) return {};
    GompertzRow r;
    r.label = f[0];
    r.data = PrintedValues(f[1]);
    for (int i = 0; i < 3; ++i) {
      r.start[i] = std::strtod(f[2 + i].c_str(), nullptr);
      r.best[i] = std::strtod(f[6 + i].c_str(), nullptr);
    }
    r.start_tolerance = std::strtod(f[5].c_str(), nullptr);
    r.sum_of_squares = std::strtod(f[9].c_str(), nullptr);
    rows.push_back(r);
  }
  return rows;
}

// Every length from 4 to 11, where n mod 3 decides how the outer groups
// take their shares of the terms next to them, appears in the table.
TEST(GompertzTable, CoversEveryLengthFromFourToEleven) {
  const std::vector<GompertzRow> rows = LoadGompertzTable();
  ASSERT_FALSE(rows.empty()) << OMBRIX_GOMPERTZ_TABLE << " is missing or malformed";
  for (size_t n = 4; n <= 11; ++n) {
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [n](const GompertzRow& r) {
      return r.data.size() == n;
    })) << n;
  }
}

// A term of the wrong group (L_(n-q+1) for L_(n-q) in the last, say)
// moves the start by 1e-3 of itself or more, far beyond the bound.
TEST(ThreeSum, MatchesTheHighPrecisionStart) {
  for (const GompertzRow& r : LoadGompertzTable()) {
    SCOPED_TRACE(r.label);
    const std::array<double, 3> kab = ThreeSum(r.data);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(kab[i], r.start[i], r.start_tolerance * r.start[i]) << "parameter " << i;
    }
  }
}

// The search stops after 100 checks without an improvement above 1e-10 in
// the sum of squares: there the sum is within 1e-10 of the optimum (plus
// its own rounding, 1e-13 of it), and the parameters within 2e-7 of
// theirs (6e-8 at worst on this table).
TEST(GompertzSearch, ReachesTheTableOptimum) {
  for (const GompertzRow& r : LoadGompertzTable()) {
    SCOPED_TRACE(r.label);
    Result<GompertzCurve> fit = FitGompertz(r.data);
    ASSERT_TRUE(fit.ok()) << fit.error().message;
    const double got[3] = {fit.value().k, fit.value().a, fit.value().b};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got[i], r.best[i], 2e-7 * r.best[i]) << "parameter " << i;
    }
    const double reached = GompertzObjective(r.data, {got[0], got[1], got[2]});
    EXPECT_NEAR(reached, r.sum_of_squares, 1e-10 + 1e-13 * r.sum_of_squares);
  }
}

// Any series, however bad, ends the search with its start's failure or a
// point no worse than the start: random lengths 0..50 mixing ordinary,
// huge, tiny, zero, negative, infinite and NaN values.
TEST(GompertzSearch, EndsNoWorseThanItsStartOnAnySeries) {
  std::mt19937 rng(20261217);
  const double specials[] = {0,
                             -1,
                             1e308,
                             -1e308,
                             1e-308,
                             5e-324,
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  std::uniform_real_distribution<double> unit(0, 1);
  for (int run = 0; run < 300; ++run) {
    SCOPED_TRACE(run);
    const int n = static_cast<int>(rng() % 51);
    std::vector<double> data;
    for (int i = 0; i < n; ++i) {
      const double u = unit(rng);
      if (u < 0.1) {
        data.push_back(specials[rng() % 8]);
      } else if (u < 0.2) {
        data.push_back(std::pow(10, 600 * unit(rng) - 300));
      } else {
        data.push_back(100 * unit(rng) + i);
      }
    }
    const std::array<double, 3> start = ThreeSum(data);
    const double at_start = GompertzObjective(data, {start[0], start[1], start[2]});
    Result<NelderMeadResult> r =
        NelderMead([&](const std::vector<double>& kab) { return GompertzObjective(data, kab); },
                   {start[0], start[1], start[2]});
    if (std::isnan(at_start)) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, "optimize: initial function value is NaN");
    } else if (std::isinf(at_start)) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, "optimize: initial function value is infinite");
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_LE(r.value().value, at_start);
      EXPECT_EQ(r.value().value, GompertzObjective(data, r.value().x));
    }
  }
}

}  // namespace
}  // namespace ombrix::optimize
