/*
 * Maps the option-chosen method name to one run function in a fixed table and returns the exact
 * text that method prints. Some run functions read only parsed options (quantile, studentT, F,
 * chiSq), and others read only the positional words (binomial, gompertz, polynomial-regression).
 * Each one calls the distribution, fit or regression code and formats the result as whole lines. A
 * failure to read the words becomes printed error text, not a missing result, so a nullopt means
 * only that the name matched no row.
 */
#include "cli/exec.h"

#include "cli/binomial_method.h"
#include "cli/gompertz_method.h"
#include "cli/regression_method.h"
#include "distribution/beta.h"
#include "distribution/binomial.h"
#include "distribution/chi_squared.h"
#include "distribution/fisher_f.h"
#include "distribution/student_t.h"
#include "numeric/number_text.h"
#include "optimize/gompertz.h"
#include "regression/analysis.h"
#include "regression/polynomial.h"

namespace ombrix::cli {

// Only the exact texts pick cdf or pdf, so "inv", the default of -m, falls through to the quantile
// like any other text.
distribution::EvaluationKind ParseEvaluationKind(std::string_view text) {
  if (text == "cdf") return distribution::EvaluationKind::kCdf;
  if (text == "pdf") return distribution::EvaluationKind::kPdf;
  return distribution::EvaluationKind::kQuantile;
}

namespace {

using Args = std::vector<std::string>;
using distribution::EvaluationKind;
using numeric::FormatNumber;

// Each single-number result prints as one line: the FormatNumber text followed by a newline.
std::string Line(double value) { return FormatNumber(value) + "\n"; }

std::string RunQuantile(const Options& o, const Args&) {
  return Line(distribution::BetaQuantile(o.alpha, o.beta, o.p));
}

// The value, or "Error: " and the reason the words could not be read.
std::string RunBinomial(const Args& args,
                        double (*evaluate)(const distribution::Binomial&, double)) {
  const Result<BinomialQuery> q = ReadBinomialQuery(args);
  if (!q.ok()) return "Error: " + q.error().message + "\n";
  // The Binomial is built from n and p alone, and x is the point handed to the chosen mass or
  // cumulative function.
  return Line(evaluate({q.value().n, q.value().p}, q.value().x));
}

std::string RunBinomialPdf(const Options&, const Args& args) {
  return RunBinomial(args, distribution::BinomialMass);
}

std::string RunBinomialCdf(const Options&, const Args& args) {
  return RunBinomial(args, distribution::BinomialCumulative);
}

// b a K; after a failed search "Error: " and the reason, then zeros.
std::string RunGompertz(const Options&, const Args& args) {
  const Result<optimize::GompertzCurve> fit = optimize::FitGompertz(ReadObservations(args));
  // The three zeros after the error keep the shape of the usual "b a K" line.
  if (!fit.ok()) return "Error: " + fit.error().message + "\n0 0 0\n";
  const optimize::GompertzCurve& c = fit.value();
  return FormatNumber(c.b) + " " + FormatNumber(c.a) + " " + FormatNumber(c.k) + "\n";
}

// The report as one line of JSON; after unusable input the method's error
// lines, then an empty line.
std::string RunPolynomialRegression(const Options&, const Args& args) {
  const Result<RegressionInput> in = ReadRegressionInput(args);
  // The message holds one or two lines with no final newline, so "\n\n" ends the last line and
  // adds the empty line.
  if (!in.ok()) return in.error().message + "\n\n";
  const RegressionInput& r = in.value();
  const regression::Coefficients coeff = regression::FitCoefficients(r.x, r.y, r.degree);
  return RegressionJson(regression::AnalyseFit(coeff, r.x, r.y, r.degree)) + "\n";
}

std::string RunStudentT(const Options& o, const Args&) {
  return Line(distribution::StudentT(ParseEvaluationKind(o.evaluation), o.t_freedom, o.t_point));
}

std::string RunFisherF(const Options& o, const Args&) {
  return Line(distribution::FisherF(ParseEvaluationKind(o.evaluation), o.f_freedom1, o.f_freedom2,
                                    o.f_point));
}

std::string RunChiSquared(const Options& o, const Args&) {
  return Line(
      distribution::ChiSquared(ParseEvaluationKind(o.evaluation), o.chi_freedom, o.chi_point));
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
    {"F", RunFisherF},
    {"chiSq", RunChiSquared},
    {"gompertz", RunGompertz},
    {"polynomial-regression", RunPolynomialRegression},
};

}  // namespace

std::optional<std::string> RunExecMethod(const Options& options, const Args& positional) {
  // Rows are searched in table order and the first equal name wins, so "Quantile" or "f" matches
  // nothing.
  for (const MethodRow& row : kMethods) {
    if (options.method == row.name) return row.run(options, positional);
  }
  return std::nullopt;
}

}  // namespace ombrix::cli
