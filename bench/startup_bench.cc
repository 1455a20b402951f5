// Start-to-exit time of whole processes, measured side by side: each round
// runs every command once, in turn, so load changes hit them alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_program.h"

// Times whole processes from start to exit; each round runs every command once in turn, so load
// changes hit them alike. It then prints each command's median and 90th percentile, and its median
// as a ratio to the first command's.
int main(int argc, char** argv) {
  // usage: startup_bench ROUNDS BINARY [ARGS...] -- BINARY [ARGS...] ...
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS CMD [ARGS] [-- CMD [ARGS]]...\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  // Starts with one empty command; each "--" opens the next, and other words join the current one,
  // so "3 a x -- b" gives {a x} and {b}.
  std::vector<std::vector<std::string>> commands(1);
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      commands.emplace_back();
    } else {
      commands.back().push_back(argv[i]);
    }
  }
  std::vector<std::vector<double>> times(commands.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t c = 0; c < commands.size(); ++c) {
      std::vector<std::string> args(commands[c].begin() + 1, commands[c].end());
      const auto start = std::chrono::steady_clock::now();
      const auto result = ombrix::testing::Run(commands[c][0], args);
      const auto end = std::chrono::steady_clock::now();
      if (result.status != 0) {
        std::fprintf(stderr, "%s exited %d\n", commands[c][0].c_str(), result.status);
        return 1;
      }
      times[c].push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  double base = 0;
  for (size_t c = 0; c < commands.size(); ++c) {
    std::sort(times[c].begin(), times[c].end());
    // Sorted times put the median at index size/2 (10 rounds: index 5, the sixth fastest) and p90
    // at size*9/10 (index 9).
    const double median = times[c][times[c].size() / 2];
    // The first command's median is the base every ratio divides by.
    if (c == 0) base = median;
    std::string name;
    for (const auto& w : commands[c]) name += w + " ";
    std::printf("%-60s median %8.1f us  p90 %8.1f us  ratio %.2f\n", name.c_str(), median,
                times[c][times[c].size() * 9 / 10], median / base);
  }
  return 0;
}
