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
  int64_t port = 50051;       // the server port
  std::string service;        // control verb, empty to run the service
  bool exec = false;          // exec mode instead of service mode
  std::string method = "quantile";
  double alpha = 5148;        // Beta quantile: first shape
  double beta = 53;           // Beta quantile: second shape
  double p = 0.025;           // Beta quantile: probability
  double x = 3;               // accepted, read by nothing
  double n = 10;              // accepted, read by nothing
  bool cdf = true;            // accepted, read by nothing
  double freedom = 5;         // Student's t: degrees of freedom
  double t = 0.5;             // Student's t: argument
  std::string m = "inv";      // evaluation kind: pdf, cdf, else quantile
  double d1 = 5;              // F: first degrees of freedom
  double d2 = 5;              // F: second degrees of freedom
  double f = 0.5;             // F: argument
  double k = 1;               // chi-square: degrees of freedom
  double c = 0.5;             // chi-square: argument
  double s1 = 0.5;            // accepted, read by nothing
  double s2 = 0.5;            // accepted, read by nothing
  double s3 = 0.5;            // accepted, read by nothing
  double r = 0.5;             // accepted, read by nothing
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
