// The program's command-line options: the table, the parser and the usage
// text. Parsing is pure: it reads the words and returns what it found.
#ifndef OMBRIX_CLI_FLAGS_H_
#define OMBRIX_CLI_FLAGS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::cli {

// Every option value, each default beside its field. Read-only after parsing.
struct Options {
  int64_t port = 50051;             // -port: the server port
  std::string service_verb;         // -service: control verb, empty to serve
  bool exec = false;                // -exec: exec mode instead of service mode
  std::string method = "quantile";  // -method: the exec method's name
  double alpha = 5148;              // -alpha: Beta quantile, first shape
  double beta = 53;                 // -beta: Beta quantile, second shape
  double p = 0.025;                 // -p: Beta quantile, probability
  double ignored_x = 3;             // -x: accepted, read by nothing
  double ignored_n = 10;            // -n: accepted, read by nothing
  bool ignored_cdf = true;          // -cdf: accepted, read by nothing
  double t_freedom = 5;             // -freedom: Student's t, degrees of freedom
  double t_point = 0.5;             // -t: Student's t, point or probability
  std::string evaluation = "inv";   // -m: "cdf", "pdf", else the quantile
  double f_freedom1 = 5;            // -d1: F, numerator degrees of freedom
  double f_freedom2 = 5;            // -d2: F, denominator degrees of freedom
  double f_point = 0.5;             // -f: F, point or probability
  double chi_freedom = 1;           // -k: chi-square, degrees of freedom
  double chi_point = 0.5;           // -c: chi-square, point or probability
  double ignored_s1 = 0.5;          // -s1: accepted, read by nothing
  double ignored_s2 = 0.5;          // -s2: accepted, read by nothing
  double ignored_s3 = 0.5;          // -s3: accepted, read by nothing
  double ignored_r = 0.5;           // -r: accepted, read by nothing
};

struct ParseOutcome {
  enum class Kind { kOk, kHelp, kError };
  Kind kind = Kind::kOk;
  Options options;                      // kOk: the values after parsing
  std::vector<std::string> positional;  // kOk: the words left over
  std::string message;                  // kError: the one-line message
};

// Parses the words that follow the program name.
ParseOutcome ParseArgs(const std::vector<std::string_view>& words);

// The usage text: "Usage of PROGRAM:" and one entry per option, sorted by
// name; every line ends with a newline.
std::string UsageText(std::string_view program);

}  // namespace ombrix::cli

#endif  // OMBRIX_CLI_FLAGS_H_
