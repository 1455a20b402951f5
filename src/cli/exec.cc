#include "cli/exec.h"

#include "distribution/beta.h"
#include "distribution/binomial.h"
#include "distribution/chi_squared.h"
#include "distribution/fisher_f.h"
#include "distribution/student_t.h"
#include "numeric/number_text.h"
#include "optimize/gompertz.h"
#include "regression/anova.h"

namespace ombrix::cli {
namespace {

using Args = std::vector<std::string>;

std::string Line(double value) { return numeric::FormatNumber(value) + "\n"; }

std::string RunQuantile(const Options& o, const Args&) {
  return Line(distribution::Quantile(o.alpha, o.beta, o.p));
}

// The value, or "Error: " and the error's text.
std::string ValueOrError(const Result<double>& r) {
  return r.ok() ? Line(r.value()) : "Error: " + r.error().message + "\n";
}

std::string RunBinomialPdf(const Options&, const Args& args) {
  return ValueOrError(distribution::BinomialPDF(args));
}

std::string RunBinomialCdf(const Options&, const Args& args) {
  return ValueOrError(distribution::BinomialCDF(args));
}

std::string RunGompertz(const Options&, const Args& args) {
  const optimize::GompertzFit fit = optimize::Gompertz(args);
  return fit.error_line + numeric::FormatNumber(fit.bak[0]) + " " +
         numeric::FormatNumber(fit.bak[1]) + " " +
         numeric::FormatNumber(fit.bak[2]) + "\n";
}

std::string RunPolynomialRegression(const Options&, const Args& args) {
  const regression::RegressionOutput out = regression::PolynomialRegression(args);
  return out.error_lines + out.json + "\n";
}

std::string RunStudentT(const Options& o, const Args&) {
  return Line(distribution::StudentT(o.m, o.freedom, o.t));
}

std::string RunF(const Options& o, const Args&) {
  return Line(distribution::F(o.m, o.d1, o.d2, o.f));
}

std::string RunChiSq(const Options& o, const Args&) {
  return Line(distribution::ChiSq(o.m, o.k, o.c));
}

struct MethodRow {
  const char* name;
  std::string (*run)(const Options&, const Args&);
};

// Names match byte for byte, case included; rows are tried in this order.
const MethodRow kMethods[] = {
    {"quantile", RunQuantile},
    {"binomial-pdf", RunBinomialPdf},
    {"binomial-cdf", RunBinomialCdf},
    {"studentT", RunStudentT},
    {"F", RunF},
    {"chiSq", RunChiSq},
    {"gompertz", RunGompertz},
    {"polynomial-regression", RunPolynomialRegression},
};

}  // namespace

std::optional<std::string> RunExecMethod(const Options& options,
                                         const Args& positional) {
  for (const MethodRow& row : kMethods) {
    if (options.method == row.name) return row.run(options, positional);
  }
  return std::nullopt;
}

}  // namespace ombrix::cli
