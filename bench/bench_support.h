// What the benchmark programs share: a quiet library, and a console report
// that ends with the ratios of paired benchmarks of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace qzbench {

// Turns the library's console log off; its file log stays as configured.
void quietConsole();

// Runs the registered benchmarks; then, per pair (numerator, denominator) of
// benchmark names, prints the ratios of their real and CPU times per iteration
// (of their medians when the benchmarks were repeated) under the two column
// titles.
int runWithRatios(int argc, char **argv, const std::vector<std::pair<std::string, std::string>> &pairs,
                  const char *numeratorTitle = "library call", const char *denominatorTitle = "bare simulated ioctl");

}  // namespace qzbench
