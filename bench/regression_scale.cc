// Time of the polynomial-regression method on long lists, in-process (a
// single command-line word may not exceed 128 KiB, so lists this long
// cannot reach the executable itself).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/exec.h"

int main() {
  for (int n : {10000, 100000, 1000000}) {
    std::string x, y;
    for (int i = 0; i < n; ++i) {
      const double xi = i * 0.001;
      x += (i ? "," : "") + std::to_string(xi);
      y += (i ? "," : "") + std::to_string(1 + 2 * xi - 0.5 * xi * xi + std::sin(xi));
    }
    for (const char* degree : {"1", "2", "3"}) {
      const auto start = std::chrono::steady_clock::now();
      ombrix::cli::Options options;
      options.exec = true;
      options.method = "polynomial-regression";
      const std::string out = *ombrix::cli::RunExecMethod(options, {degree, x, y});
      const double s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("n %7d degree %s: %.3f s (%zu bytes of JSON%s)\n", n, degree, s, out.size(),
                  out.rfind("error:", 0) == 0 ? ", error" : "");
    }
  }
  return 0;
}
