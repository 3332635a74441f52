#include "bench/bench_support.h"

#include <cstdio>
#include <map>

#include "include/qzml.h"

namespace qzbench {

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            perIteration[r.benchmark_name()] = r.GetAdjustedRealTime();  // in the run's time unit
            unit[r.benchmark_name()] = r.time_unit;
        }
    }
    std::map<std::string, double> perIteration;
    std::map<std::string, benchmark::TimeUnit> unit;
};

double toNanoseconds(double value, benchmark::TimeUnit u) {
    switch (u) {
    case benchmark::kSecond: return value * 1e9;
    case benchmark::kMillisecond: return value * 1e6;
    case benchmark::kMicrosecond: return value * 1e3;
    default: return value;
    }
}

}  // namespace

void quietConsole() {
    QzmlLogConfiguration c;
    if (qzmlLogGetConfiguration(&c) != QZML_SUCCESS) return;
    c.consoleLevel = QZML_LOG_LEVEL_OFF;
    (void)qzmlLogSetConfiguration(&c);
}

int runWithRatios(int argc, char **argv, const std::vector<std::pair<std::string, std::string>> &pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool header = false;
    for (const auto &[num, den] : pairs) {
        const auto n = reporter.perIteration.find(num);
        const auto d = reporter.perIteration.find(den);
        if (n == reporter.perIteration.end() || d == reporter.perIteration.end() || d->second <= 0) continue;
        if (!header) {
            std::printf("\n%-44s %-30s %8s\n", "library call", "bare simulated ioctl", "ratio");
            header = true;
        }
        const double ratio = toNanoseconds(n->second, reporter.unit[num]) / toNanoseconds(d->second, reporter.unit[den]);
        std::printf("%-44s %-30s %8.2f\n", num.c_str(), den.c_str(), ratio);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace qzbench
