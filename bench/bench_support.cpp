/*
 * Runs the registered benchmarks through a console reporter that prints as usual and also keeps
 * one real and one CPU time per benchmark name. After the run those times are looked up by name to
 * print a table of ratios, so a pair has to spell its names as the reporter records them. A
 * separate helper silences the library's console log.
 */
#include "bench/bench_support.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

#include "include/qzml.h"

namespace qzbench {

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal; counters as columns.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            // With repetitions the median stands for the benchmark; without, its one run.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            // Other aggregates, such as the mean, are dropped here; plain runs of one name
            // overwrite each other until a median arrives.
            if (!median && (r.run_type != Run::RT_Iteration || r.iterations == 0)) continue;
            const std::string name = r.run_name.str();
            if (!median && medians.count(name) != 0) continue;
            if (median) medians.insert(name);
            // Per iteration, in the run's time unit.
            real[name] = r.GetAdjustedRealTime();
            cpu[name] = r.GetAdjustedCPUTime();
            unit[name] = r.time_unit;
        }
    }
    std::map<std::string, double> real, cpu;
    std::map<std::string, benchmark::TimeUnit> unit;
    std::set<std::string> medians;
};

// Two benchmarks may report in different units, so both sides are converted before dividing: 2 us
// over 500 ns is 2000 / 500 = 4. Nanoseconds take the default branch unchanged.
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
    // The current configuration is read first so that writing it back changes the console level
    // alone.
    if (qzmlLogGetConfiguration(&c) != QZML_SUCCESS) return;
    c.consoleLevel = QZML_LOG_LEVEL_OFF;
    (void)qzmlLogSetConfiguration(&c);
}

int runWithRatios(int argc, char **argv, const std::vector<std::pair<std::string, std::string>> &pairs,
                  const char *numeratorTitle, const char *denominatorTitle) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so anything left over is an error and no
    // benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool header = false;
    for (const auto &[num, den] : pairs) {
        // A command-line filter or a failed run can leave a name unrecorded; skipping the pair
        // also keeps the at() calls below from throwing.
        if (reporter.real.count(num) == 0 || reporter.real.count(den) == 0) continue;
        const auto ratio = [&](const std::map<std::string, double> &t) {
            const double d = toNanoseconds(t.at(den), reporter.unit[den]);
            return d > 0 ? toNanoseconds(t.at(num), reporter.unit[num]) / d : 0.0;
        };
        if (!header) {
            std::printf("\n%-28s %-24s %10s %10s\n", numeratorTitle, denominatorTitle, "real ratio", "cpu ratio");
            header = true;
        }
        std::printf("%-28s %-24s %10.2f %10.2f\n", num.c_str(), den.c_str(), ratio(reporter.real), ratio(reporter.cpu));
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace qzbench
