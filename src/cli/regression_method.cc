/*
 * Turns the words of polynomial-regression into a checked degree and two equal-length number
 * lists, and renders the finished analysis as one JSON line. ReadRegressionInput checks in a fixed
 * order and returns the message of the first rule that fails. The order is: the degree text, the
 * word count, the degree range, both lists, their lengths and the point count. RegressionJson
 * writes three records through AppendRecord, and each number becomes FormatNumber text quoted as a
 * JSON string.
 */
#include "cli/regression_method.h"

#include <initializer_list>
#include <utility>

#include "common/quote.h"
#include "common/text.h"
#include "numeric/number_read.h"
#include "numeric/number_text.h"

namespace ombrix::cli {
namespace {

using Fields = std::initializer_list<std::pair<const char*, double>>;

// "name":{"field":"number text",...}
void AppendRecord(std::string* out, const char* name, Fields fields) {
  out->append(JsonString(name)).append(":{");
  bool first = true;
  // Fields come out in the initializer list's order, with a comma before each one except the
  // first.
  for (const auto& [field, value] : fields) {
    if (!first) out->push_back(',');
    first = false;
    out->append(JsonString(field)).push_back(':');
    out->append(JsonString(numeric::FormatNumber(value)));
  }
  out->push_back('}');
}

}  // namespace

Result<std::vector<double>> ReadNumberList(std::string_view text) {
  std::vector<double> values;
  size_t start = 0;
  for (;;) {
    // Example: "1, 2" splits into "1" and " 2", and trimming makes the second "2", giving {1, 2}.
    // A text with no comma is a single piece.
    const size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    Result<double> v = numeric::ReadFloat(TrimSpace(piece));
    if (!v.ok()) {
      // The message quotes the piece before trimming, spaces included.
      return Error::InvalidArgument("error: unable to parse float: " + std::string(piece));
    }
    values.push_back(v.value());
    if (comma == std::string_view::npos) return values;
    start = comma + 1;
  }
}

Result<RegressionInput> ReadRegressionInput(const std::vector<std::string>& words) {
  // The degree is read before the word count is checked, so a non-integer first word reports
  // "degree is not integer" even when too few words follow. With no words at all, the count check
  // fails before this result is used.
  Result<int64_t> degree = numeric::ReadDecimalInt64(words.empty() ? "" : words[0]);
  if (!words.empty() && !degree.ok()) {
    return Error::InvalidArgument("error: degree is not integer.");
  }
  if (words.size() < 3) {
    return Error::InvalidArgument(
        "error: polynomial-regression needs 3 arguments: degree, x list, y list.");
  }
  // Reached only with at least three words and a degree that read, so value() holds the degree.
  const int64_t d = degree.value();
  if (d < 1 || d > 3) return Error::InvalidArgument("error: degree must be 1, 2 or 3.");
  Result<std::vector<double>> x = ReadNumberList(words[1]);
  Result<std::vector<double>> y = ReadNumberList(words[2]);
  // Both lists are read before either is checked so that both errors can be reported, x's line
  // first.
  if (!x.ok() && !y.ok()) {
    return Error::InvalidArgument(x.error().message + "\n" + y.error().message);
  }
  if (!x.ok()) return x.error();
  if (!y.ok()) return y.error();
  const size_t n = x.value().size();
  if (n != y.value().size()) {
    return Error::InvalidArgument("error: x and y lists differ in length (" + std::to_string(n) +
                                  " and " + std::to_string(y.value().size()) + ").");
  }
  // Example: degree 3 with 4 points gives "needs at least 5 points, got 4". d is 1 to 3 here, so
  // neither the cast nor d + 2 can overflow.
  if (n < static_cast<size_t>(d) + 2) {
    return Error::InvalidArgument("error: degree " + std::to_string(d) + " needs at least " +
                                  std::to_string(d + 2) + " points, got " + std::to_string(n) +
                                  ".");
  }
  return RegressionInput{d, std::move(x).value(), std::move(y).value()};
}

std::string RegressionJson(const regression::RegressionAnalysis& r) {
  std::string out = "{";
  // All four coefficients, coeff[0] to coeff[3] as K, A, B and C, are written whatever the degree.
  AppendRecord(&out, "Coeff",
               {{"K", r.coeff[0]}, {"A", r.coeff[1]}, {"B", r.coeff[2]}, {"C", r.coeff[3]}});
  out.push_back(',');
  AppendRecord(&out, "Model",
               {{"S", r.s}, {"RSquared", r.r_squared}, {"RSquaredAdjusted", r.r_squared_adjusted}});
  out.push_back(',');
  AppendRecord(&out, "Anova",
               {{"DfRegression", r.df_regression},
                {"DfError", r.df_error},
                {"DfTotal", r.df_total},
                {"RegressionSS", r.regression_ss},
                {"ErrorSS", r.error_ss},
                {"TotalSS", r.total_ss},
                {"RegressionMS", r.regression_ms},
                {"ErrorMS", r.error_ms},
                {"TotalMS", r.total_ms},
                {"F", r.f},
                {"P", r.p}});
  out.push_back('}');
  return out;
}

}  // namespace ombrix::cli
