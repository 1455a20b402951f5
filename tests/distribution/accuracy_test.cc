// Accuracy on the high-precision reference table, in ULPs.
#include <gtest/gtest.h>

#include "support/reference_eval.h"
#include "support/reference_table.h"

namespace ombrix::testing {
namespace {

TEST(Accuracy, EveryReferenceRowWithinOneUlpAndNoWorseThanBoost) {
  const std::vector<ReferenceRow> rows = LoadReferenceRows(ReferencePath());
  if (rows.empty()) GTEST_SKIP() << "no reference table at " << ReferencePath();
  int checked = 0;
  for (const ReferenceRow& r : rows) {
    const auto ours = EvaluateOurs(r);
    if (!ours) continue;
    SCOPED_TRACE(r.id + " " + r.function + " " + r.kind);
    const double error = UlpError(*ours, r.exact);
    EXPECT_LE(error, 1.0) << "computed " << *ours << ", exact " << r.exact;
    EXPECT_LE(error, std::max(0.5, UlpError(*EvaluateBoost(r), r.exact)));
    ++checked;
  }
  EXPECT_GT(checked, 200);
}

}  // namespace
}  // namespace ombrix::testing
