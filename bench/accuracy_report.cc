// Prints, per function and kind, the largest and the median error in ULPs
// of the program's evaluators and of direct Boost.Math calls on the
// high-precision reference table, as a Markdown table.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/reference_eval.h"
#include "support/reference_table.h"

namespace {

struct Errors {
  std::vector<double> ours, boost;
  std::string worst_id;
  double worst = -1;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Max(const std::vector<double>& v) {
  return *std::max_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ombrix::testing;
  const std::string path = argc > 1 ? argv[1] : ReferencePath();
  const std::vector<ReferenceRow> rows = LoadReferenceRows(path);
  if (rows.empty()) {
    std::fprintf(stderr, "no reference rows in %s\n", path.c_str());
    return 1;
  }
  std::map<std::string, Errors> by_kind;
  const bool verbose = argc > 2;
  for (const ReferenceRow& r : rows) {
    const auto ours = EvaluateOurs(r);
    if (!ours) continue;
    const double e_ours = UlpError(*ours, r.exact);
    const double e_boost = UlpError(*EvaluateBoost(r), r.exact);
    Errors& e = by_kind[r.function + " " + r.kind];
    e.ours.push_back(e_ours);
    e.boost.push_back(e_boost);
    if (e_ours > e.worst) e.worst = e_ours, e.worst_id = r.id;
    if (verbose && e_ours > 1) {
      std::printf("%s %s %s %.17g %.17g %.17g: ours %.3g boost %.3g cond %g\n",
                  r.id.c_str(), r.function.c_str(), r.kind.c_str(), r.param1,
                  r.param2, r.argument, e_ours, e_boost, r.cond);
    }
  }
  std::printf("| function kind | rows | ours max / median | Boost max / median "
              "| our worst row |\n|---|---:|---:|---:|---|\n");
  for (const auto& [name, e] : by_kind) {
    std::printf("| %s | %zu | %.3g / %.3g | %.3g / %.3g | %s |\n", name.c_str(),
                e.ours.size(), Max(e.ours), Median(e.ours), Max(e.boost),
                Median(e.boost), e.worst_id.c_str());
  }
  return 0;
}
