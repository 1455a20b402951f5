// The high-precision reference table and errors measured in ULPs.
#ifndef OMBRIX_TESTS_SUPPORT_REFERENCE_TABLE_H_
#define OMBRIX_TESTS_SUPPORT_REFERENCE_TABLE_H_

#include <string>
#include <vector>

namespace ombrix::testing {

struct ReferenceRow {
  std::string id, function, kind;
  double param1 = 0, param2 = 0, argument = 0;
  std::string exact;  // the exact value to 25 significant digits
  double cond = 0;    // relative condition number, 0 where not given
  std::string region;
};

// Reads the table; empty when the file is missing or any line after the
// header lacks one of the ten columns (a cut or mangled table is not read
// in part).
std::vector<ReferenceRow> LoadReferenceRows(const std::string& path);

inline std::string ReferencePath() { return OMBRIX_REFERENCE_CSV; }

// |computed - exact| in units of the spacing of doubles at `exact` (the
// subnormal spacing below the normal range). Infinities: 0 when both agree,
// else +Inf; NaN computed: +Inf.
double UlpError(double computed, const std::string& exact);

}  // namespace ombrix::testing

#endif  // OMBRIX_TESTS_SUPPORT_REFERENCE_TABLE_H_
