// Errors in ULPs of the program's evaluators on a high-precision reference
// table, per function kind and per region of the parameters, beside a
// direct Boost.Math call on the same inputs; and the time of the slowest
// evaluation. Prints Markdown tables.
// (Boost only with --boost: at extreme parameters its calls can run for
// minutes.)
// With --paths, the share of each way the Beta quantile took over the
// table's Beta rows (engine/fast_beta.h).
// With --errors OUT.csv, the errors of both, row by row, for the accuracy
// pictures (bench/accuracy/plot.py): id, function, kind, the parameters,
// the argument, our error and Boost's in ULPs (inf where a result was
// NaN, or Boost threw).
// usage: accuracy_report TABLE.csv [--regions] [--worst N] [--slowest N] [--boost] [--paths]
//                        [--errors OUT.csv]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "distribution/beta.h"
#include "distribution/engine/fast_beta.h"
#include "support/reference_eval.h"
#include "support/reference_table.h"

namespace {

using ombrix::testing::ReferenceRow;

struct Errors {
  std::vector<double> ours, boost;
  const ReferenceRow* worst = nullptr;
  double worst_error = -1;
  double slowest_us = 0;
  const ReferenceRow* slowest = nullptr;
  int over_one = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// The fastest of three evaluations, in microseconds of the thread's CPU
// time (a shared machine's other work then does not count).
double TimeOurs(const ReferenceRow& r) {
  auto now = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
  };
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const double t0 = now();
    volatile double v = *ombrix::testing::EvaluateOurs(r);
    (void)v;
    best = std::min(best, now() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ombrix::testing;
  const std::string path = argc > 1 ? argv[1] : ReferencePath();
  bool regions = false, boost = false, paths = false;
  int worst = 0, slowest = 0;
  const char* errors_path = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--regions") == 0) regions = true;
    if (std::strcmp(argv[i], "--boost") == 0) boost = true;
    if (std::strcmp(argv[i], "--paths") == 0) paths = true;
    if (std::strcmp(argv[i], "--worst") == 0 && i + 1 < argc) worst = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--slowest") == 0 && i + 1 < argc) slowest = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--errors") == 0 && i + 1 < argc) errors_path = argv[++i];
  }
  if (errors_path) boost = true;
  std::FILE* errors = nullptr;
  if (errors_path) {
    errors = std::fopen(errors_path, "w");
    if (!errors) {
      std::fprintf(stderr, "cannot write %s\n", errors_path);
      return 1;
    }
    std::fprintf(errors, "id,function,kind,param1,param2,argument,ours_ulp,boost_ulp\n");
  }
  const std::vector<ReferenceRow> rows = LoadReferenceRows(path);
  if (rows.empty()) {
    std::fprintf(stderr, "no reference rows in %s\n", path.c_str());
    return 1;
  }
  std::map<std::string, Errors> groups;
  std::vector<std::pair<double, const ReferenceRow*>> bad, slow;
  for (const ReferenceRow& r : rows) {
    const auto ours = EvaluateOurs(r);
    if (!ours) continue;
    const double e_ours = UlpError(*ours, r.exact);
    const double e_boost = boost ? UlpError(*EvaluateBoost(r), r.exact) : NAN;
    const double us = TimeOurs(r);
    if (errors) {
      std::fprintf(errors, "%s,%s,%s,%.17g,%.17g,%.17g,%.6g,%.6g\n", r.id.c_str(),
                   r.function.c_str(), r.kind.c_str(), r.param1, r.param2, r.argument, e_ours,
                   e_boost);
    }
    std::string name = r.function + " " + r.kind;
    if (regions) name += " | " + r.region;
    Errors& e = groups[name];
    e.ours.push_back(e_ours);
    e.boost.push_back(e_boost);
    if (e_ours > e.worst_error) e.worst_error = e_ours, e.worst = &r;
    if (us > e.slowest_us) e.slowest_us = us, e.slowest = &r;
    slow.push_back({us, &r});
    if (e_ours > 1) {
      ++e.over_one;
      bad.push_back({e_ours, &r});
    }
  }
  std::printf(
      "| function kind%s | rows | ours max / median | rows above 1 ULP "
      "| Boost max / median | slowest (us) | our worst row |\n"
      "|---|%s---:|---:|---:|---:|---:|---|\n",
      regions ? " | region" : "", regions ? "---|" : "");
  for (const auto& [name, e] : groups) {
    std::printf("| %s | %zu | %.3g / %.3g | %d | %.3g / %.3g | %.0f | %s |\n", name.c_str(),
                e.ours.size(), Max(e.ours), Median(e.ours), e.over_one, Max(e.boost),
                Median(e.boost), e.slowest_us, e.worst->id.c_str());
  }
  std::sort(bad.begin(), bad.end(), [](auto& x, auto& y) { return x.first > y.first; });
  for (int i = 0; i < worst && i < static_cast<int>(bad.size()); ++i) {
    const ReferenceRow& r = *bad[i].second;
    std::printf("%s %s %s %.17g %.17g %.17g: %.3g ULP, ours %.17g, exact %s\n", r.id.c_str(),
                r.function.c_str(), r.kind.c_str(), r.param1, r.param2, r.argument, bad[i].first,
                *EvaluateOurs(r), r.exact.c_str());
  }
  std::sort(slow.begin(), slow.end(), [](auto& x, auto& y) { return x.first > y.first; });
  for (int i = 0; i < slowest && i < static_cast<int>(slow.size()); ++i) {
    const ReferenceRow& r = *slow[i].second;
    std::printf("%s %s %s %.17g %.17g %.17g: %.0f us\n", r.id.c_str(), r.function.c_str(),
                r.kind.c_str(), r.param1, r.param2, r.argument, slow[i].first);
  }
  if (errors && std::fclose(errors) != 0) {
    std::fprintf(stderr, "cannot write %s\n", errors_path);
    return 1;
  }
  if (paths) {
    using ombrix::distribution::engine::BetaPath;
    const char* kNames[] = {"edge rule or closed form", "fast, long double",
                            "fast, quadruple precision", "robust solver"};
    int counts[4] = {0, 0, 0, 0}, total = 0;
    for (const ReferenceRow& r : rows) {
      if (r.function != "beta") continue;
      BetaPath path = BetaPath::kRule;
      ombrix::distribution::BetaQuantile(r.param1, r.param2, r.argument, &path);
      ++counts[static_cast<int>(path)];
      ++total;
    }
    for (int i = 0; i < 4; ++i) std::printf("%s: %d of %d\n", kNames[i], counts[i], total);
  }
  return 0;
}
