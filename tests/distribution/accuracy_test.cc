// Accuracy on the high-precision reference tables kept beside this test:
// dev.csv (ordinary points), sweep.csv (points drawn across the whole
// domain), cases.csv (points once answered wrongly) and seams.csv (points
// on both sides of every bound where the engine changes method, and on
// it). Every row is correctly rounded: within half a unit in the last
// place of the exact value. The tables keep no point within 1e-3 of a
// unit of a rounding boundary, so that half a unit tells the correctly
// rounded double from its neighbours.
#include <gtest/gtest.h>

#include <iomanip>

#include "support/reference_eval.h"
#include "support/reference_table.h"

namespace ombrix::testing {
namespace {

class Accuracy : public ::testing::TestWithParam<const char*> {};

TEST_P(Accuracy, EveryRowCorrectlyRounded) {
  const std::string path = std::string(OMBRIX_REFERENCE_DIR) + "/" + GetParam();
  const std::vector<ReferenceRow> rows = LoadReferenceRows(path);
  ASSERT_FALSE(rows.empty()) << path << " is missing, empty or has a line without ten columns";
  for (const ReferenceRow& r : rows) {
    const auto ours = EvaluateOurs(r);
    ASSERT_TRUE(ours.has_value()) << r.id;
    SCOPED_TRACE(r.id + " " + r.function + " " + r.kind);
    EXPECT_LE(UlpError(*ours, r.exact), 0.5)
        << "computed " << std::setprecision(17) << *ours << ", exact " << r.exact;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, Accuracy,
                         ::testing::Values("dev.csv", "sweep.csv", "cases.csv", "seams.csv"),
                         [](const auto& param_info) {
                           std::string name = param_info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace ombrix::testing
