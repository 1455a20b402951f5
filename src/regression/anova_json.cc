/*
 * Renders a RegressionAnalysis as one JSON object holding three records, Coeff, Model and Anova.
 * AppendRecord writes a record's name and braces with its fields separated by commas. Each value
 * is the FormatNumber text wrapped as a string by AppendString, which quotes and escapes it.
 */
#include "regression/anova_json.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "numeric/number_text.h"
#include "regression/anova.h"

namespace ombrix::regression {
namespace {

// A JSON string. Number texts never need escaping; the escapes keep any
// other text valid JSON too.
void AppendString(std::string* out, std::string_view s) {
  out->push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out->append(buf);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

using Fields = std::initializer_list<std::pair<const char*, double>>;

// "name":{"field":"number text",...}
void AppendRecord(std::string* out, const char* name, Fields fields) {
  AppendString(out, name);
  out->append(":{");
  // The flag puts commas between fields, never before the first or after the last.
  bool first = true;
  for (const auto& [field, value] : fields) {
    if (!first) out->push_back(',');
    first = false;
    AppendString(out, field);
    out->push_back(':');
    // Quoting each number keeps whatever text FormatNumber gives inside a JSON string.
    AppendString(out, numeric::FormatNumber(value));
  }
  out->push_back('}');
}

}  // namespace

std::string AnovaJson(const RegressionAnalysis& r) {
  std::string out = "{";
  // Coefficient slots 0 to 3 are named K, A, B and C in that order.
  AppendRecord(&out, "Coeff",
               {{"K", r.coeff[0]}, {"A", r.coeff[1]}, {"B", r.coeff[2]}, {"C", r.coeff[3]}});
  out.push_back(',');
  AppendRecord(&out, "Model",
               {{"S", r.s}, {"RSquared", r.r_squared},
                {"RSquaredAdjusted", r.r_squared_adjusted}});
  out.push_back(',');
  AppendRecord(&out, "Anova",
               {{"DfRegression", r.df_regression}, {"DfError", r.df_error},
                {"DfTotal", r.df_total}, {"RegressionSS", r.regression_ss},
                {"ErrorSS", r.error_ss}, {"TotalSS", r.total_ss},
                {"RegressionMS", r.regression_ms}, {"ErrorMS", r.error_ms},
                {"TotalMS", r.total_ms}, {"F", r.f}, {"P", r.p}});
  out.push_back('}');
  return out;
}

}  // namespace ombrix::regression
