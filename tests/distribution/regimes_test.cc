// Every bound of the engine's regimes (regimes.h) is tied here to what
// guards it. A bound that decides accuracy names the section of seams.txt
// whose points sit on both sides of it and well beyond it, so that moving
// it tenfold the way that loses accuracy fails the accuracy test. A bound
// that decides only speed, a count of terms or a sentinel beyond the
// doubles is pinned to its value here, with the reason. A bound added to
// regimes.h without a row below fails.
#include "distribution/engine/regimes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace ombrix::distribution::engine {
namespace {

struct Bound {
  const char* name;
  long double value;   // as the engine has it
  long double pinned;  // the value it is pinned to (pinned bounds only)
  const char* seams;   // the start of its seams.txt section, or nullptr
  const char* reason;  // why it is pinned rather than seamed
};

constexpr long double kSeamed = 0;

const Bound kBounds[] = {
    {"kQuadratureShape", kQuadratureShape, kSeamed, "Above the quadrature bound (100)", nullptr},
    {"kFarFromMean", kFarFromMean, kSeamed, "Beyond the far-from-mean bound (1/64 of the mean)",
     nullptr},
    {"kFarTailBracket", kFarTailBracket, 0x1p-40L, nullptr,
     "the width searched around an answer already a few ULP from the root: speed"},
    {"kWholeShapeComplementFloor", kWholeShapeComplementFloor, 1e-10, nullptr,
     "1 minus the sum keeps 1e-23 of the complement a decade on either side: speed"},
    {"kWholeShapeFarTerms", kWholeShapeFarTerms, 100000, nullptr, "a count of terms"},
    {"kLargeShape", kLargeShape, kSeamed, "Well beyond the large-shape bound (1e4)", nullptr},
    {"kTinyShape", kTinyShape, kSeamed, "The tiny-shape bound (1e-10)", nullptr},
    {"kSymmetricShape", kSymmetricShape, 1, nullptr,
     "the polish step decides the rounding after the centre and after the general solver: a "
     "tenth of it changed none of 100,000 quantiles, ten times it none of 20,000 (speed)"},
    {"kFastMinShape", kFastMinShape, 0.05, nullptr,
     "the fast path keeps only answers its residual bound decides: a tenth of it changed none "
     "of 20,000 quantiles there (speed)"},
    {"kFastMinProbability", kFastMinProbability, 1e-6, nullptr,
     "as kFastMinShape: a tenth of it changed none of 20,000 quantiles there (speed)"},
    {"kFastTerms", kFastTerms, 1500, nullptr, "a count of terms"},
    {"kNearOne", kNearOne, 0x1p-30, nullptr,
     "the fast path's decision near 1 keeps only answers it proves; the robust solver takes "
     "the rest (speed)"},
    {"kNearOneSteps", kNearOneSteps, 4, nullptr, "a count of neighbours tried (speed)"},
    {"kTailSeriesRatio", kTailSeriesRatio, 0.8L, nullptr,
     "where the far-tail solvers start, not where they end (speed)"},
    {"kPolishTerms", kPolishTerms, 400, nullptr,
     "a count of terms; tenfold fewer changed none of 20,000 quantiles with a shape below 1"},
    {"kPolishShape", kPolishShape, kSeamed, "The polish gate (ruling shape 100)", nullptr},
    {"kPolishMaxShape", kPolishMaxShape, 1e280, nullptr,
     "a tenth of it changed none of 3,000 quantiles with a shape from 1e279 to 3e280"},
    {"kCentre", kCentre, kSeamed, "The symmetric-shape bound (1) and the centre", nullptr},
    {"kBeyondDoublesLog", kBeyondDoublesLog, 800, nullptr, "a sentinel beyond the doubles"},
    {"kAsymptoteHoldsLog", kAsymptoteHoldsLog, -10, nullptr,
     "decides only whether a quantile lies beyond the doubles"},
    {"kBeyondDoubles", kBeyondDoubles, 1e310L, nullptr, "a sentinel beyond the doubles"},
    {"kBottom", kBottom, 1e-4900L, nullptr, "a sentinel below the doubles"},
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Regimes, EveryBoundOfTheHeaderHasARow) {
  const std::string header = ReadFile(OMBRIX_REGIMES_HEADER);
  ASSERT_FALSE(header.empty()) << OMBRIX_REGIMES_HEADER;
  const std::regex declaration(R"(inline\s+constexpr\s+[\w\s]+?\s(k\w+)\s*=)");
  std::set<std::string> declared, listed;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
       it != std::sregex_iterator(); ++it) {
    declared.insert((*it)[1]);
  }
  for (const Bound& b : kBounds) EXPECT_TRUE(listed.insert(b.name).second) << b.name;
  for (const std::string& name : declared) EXPECT_EQ(listed.count(name), 1u) << name;
  for (const std::string& name : listed) EXPECT_EQ(declared.count(name), 1u) << name;
}

// Each seamed bound's section exists and holds points (at least two: one
// on each side).
TEST(Regimes, SeamedBoundsHaveTheirSection) {
  std::ifstream in(std::string(OMBRIX_REFERENCE_DIR) + "/seams.txt");
  std::vector<std::pair<std::string, int>> sections;  // heading, points
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# ", 0) == 0) {
      sections.push_back({line.substr(2), 0});
    } else if (!line.empty() && !sections.empty()) {
      ++sections.back().second;
    }
  }
  ASSERT_FALSE(sections.empty());
  for (const Bound& b : kBounds) {
    if (b.seams == nullptr) continue;
    SCOPED_TRACE(b.name);
    int points = -1;
    for (const auto& [heading, count] : sections) {
      if (heading.rfind(b.seams, 0) == 0) points = count;
    }
    EXPECT_GE(points, 2) << "no section \"" << b.seams << "\" with points";
  }
}

TEST(Regimes, PinnedBoundsKeepTheirValue) {
  for (const Bound& b : kBounds) {
    if (b.seams != nullptr) continue;
    SCOPED_TRACE(b.name);
    EXPECT_NE(b.reason, nullptr);
    EXPECT_EQ(b.value, b.pinned);
  }
}

}  // namespace
}  // namespace ombrix::distribution::engine
