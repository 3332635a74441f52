// The counter pipeline of the performance-monitor engine on one group per chip: parsing
// one dumped sample of a cell (stride bytes) with the chip's counter-buffer parser beside
// a memcpy of the same bytes, and computing the group's metrics from two samples of
// every cell that counts the group. The groups are wb2 type 4 group 1 (123 counters,
// four cells) and jd1 type 5 group 4 (120 counters, one cell): on each chip the group
// the catalogue takes the most metrics from, and nearly as large as a group gets (127).
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/metric/metric_parser.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"

namespace {

struct Group {
    pfm::PfmArchType arch;
    pfm::PerfCounterRegion region;
};

constexpr Group kWb2{pfm::PFM_ARCH_WB2, {4, 1}};
constexpr Group kJd1{pfm::PFM_ARCH_JD1, {5, 4}};

// A deterministic stream of plausible counts: never 0, well below the 32-bit range.
class Counts {
public:
    uint32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return 1 + static_cast<uint32_t>(state_ >> 44);
    }

private:
    uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

// `samples` samples of `stride` bytes, every word a count, little-endian.
std::vector<char> dumpOf(uint32_t stride, uint32_t samples, Counts &counts) {
    std::vector<char> out(size_t{stride} * samples);
    for (size_t w = 0; w < out.size() / 4; ++w) {
        const uint32_t v = counts.next();
        for (int b = 0; b < 4; ++b) out[w * 4 + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    return out;
}

// The cells that count the group, as the engine places them.
std::vector<pfm::PfmInstanceCell> cellsOf(const Group &g) {
    std::vector<pfm::PfmInstanceCell> cells;
    for (const pfm::PfmCounterConfig &c : pfm::makeMetricParser(g.arch, 1)->getCounterConfigsByRegion(g.region))
        cells.push_back({0, c.wrapper, c.instance, c.group});
    return cells;
}

// The group's first cell, the chip's parser and the bytes of one sample of the cell.
struct OneCell {
    std::unique_ptr<pfm::PfmCounterBufferParser> parser;
    pfm::PfmInstanceCell cell{};
    uint32_t stride = 0;

    bool open(benchmark::State &state, const Group &g) {
        parser = pfm::makePfmCounterBufferParser(g.arch);
        const std::vector<pfm::PfmInstanceCell> cells = cellsOf(g);
        if (!parser || cells.empty()) {
            state.SkipWithError("the chip has no cell for the group");
            return false;
        }
        cell = cells.front();
        stride = parser->getCounterStrideBytes(parser->getEnclosureType(cell.wrapper, cell.instance));
        return true;
    }
};

void parse(benchmark::State &state, const Group &g) {
    OneCell c;
    if (!c.open(state, g)) return;
    Counts counts;
    std::vector<char> sample = dumpOf(c.stride, 1, counts);
    std::vector<pfm::PFMCounterInfo> out;
    if (!c.parser->parse(c.cell, sample.data(), c.stride, out) || out.size() != 1 ||
        out.front().counters.size() != c.parser->getCounters(c.cell).size()) {
        state.SkipWithError("the sample did not parse into every counter of the group");
        return;
    }
    for (auto _ : state) {
        // The records of the last call go first: every parse starts from an empty list,
        // as a caller's would.
        out.clear();
        benchmark::DoNotOptimize(c.parser->parse(c.cell, sample.data(), c.stride, out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{c.stride});
    state.counters["counters"] = static_cast<double>(c.parser->getCounters(c.cell).size());
}

void copy(benchmark::State &state, const Group &g) {
    OneCell c;
    if (!c.open(state, g)) return;
    Counts counts;
    std::vector<char> sample = dumpOf(c.stride, 1, counts);
    std::vector<char> target(c.stride);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sample.data());
        std::memcpy(target.data(), sample.data(), c.stride);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{c.stride});
}

// One cell's dump as the metric parser takes it: its 24-byte header, then the samples.
class SourceDump {
public:
    SourceDump(const pfm::PfmInstanceCell &cell, const std::vector<char> &samples)
        : storage_((sizeof(pfm::MetricSourceData) + samples.size() + 7) / 8) {
        auto *header = new (storage_.data()) pfm::MetricSourceData{cell, samples.size()};
        std::memcpy(header + 1, samples.data(), samples.size());
    }
    const pfm::MetricSourceData &source() const {
        return *std::launder(reinterpret_cast<const pfm::MetricSourceData *>(storage_.data()));
    }

private:
    std::vector<uint64_t> storage_;
};

// A metric parser holding two samples of every cell of the group, and the metrics the
// catalogue computes from them.
struct MetricSession {
    std::unique_ptr<pfm::MetricParser> parser;
    std::vector<pfm::MetricEventRow> rows;

    bool open(benchmark::State &state, const Group &g) {
        parser = pfm::makeMetricParser(g.arch, 1);
        const auto buffers = pfm::makePfmCounterBufferParser(g.arch);
        const std::vector<pfm::PfmInstanceCell> cells = cellsOf(g);
        if (!parser || !buffers || cells.empty()) {
            state.SkipWithError("the chip has no cell for the group");
            return false;
        }
        Counts counts;
        for (const pfm::PfmInstanceCell &cell : cells) {
            const uint32_t stride =
                buffers->getCounterStrideBytes(buffers->getEnclosureType(cell.wrapper, cell.instance));
            parser->addMetricData(SourceDump(cell, dumpOf(stride, 2, counts)).source());
        }
        parser->finishAddMetricData();
        rows = parser->getAllMetricEventRows();
        for (const pfm::MetricEventRow &row : rows) {
            if (row.events.size() != 2) {
                state.SkipWithError("a metric of the group has no value per sample");
                return false;
            }
        }
        if (rows.empty()) {
            state.SkipWithError("the catalogue computes no metric from the group");
            return false;
        }
        return true;
    }
    void report(benchmark::State &state) const { state.counters["metrics"] = static_cast<double>(rows.size()); }
};

// Each of the group's metrics, one call apiece.
void groupMetrics(benchmark::State &state, const Group &g) {
    MetricSession s;
    if (!s.open(state, g)) return;
    for (auto _ : state) {
        for (const pfm::MetricEventRow &row : s.rows) {
            pfm::MetricEventRow computed = s.parser->getMetricEventRow(row.category, row.type);
            benchmark::DoNotOptimize(computed.events.data());
        }
    }
    s.report(state);
}

// The one call for every metric the data allows: the whole catalogue is tried, and only
// the group's metrics find their counters.
void allMetrics(benchmark::State &state, const Group &g) {
    MetricSession s;
    if (!s.open(state, g)) return;
    for (auto _ : state) {
        std::vector<pfm::MetricEventRow> computed = s.parser->getAllMetricEventRows();
        benchmark::DoNotOptimize(computed.data());
    }
    s.report(state);
}

}  // namespace

int main(int argc, char **argv) {
    for (const auto &[name, group] : {std::pair{"wb2", kWb2}, std::pair{"jd1", kJd1}}) {
        const Group g = group;
        const std::string chip = name;
        benchmark::RegisterBenchmark(("parse/" + chip).c_str(), [g](benchmark::State &st) { parse(st, g); });
        benchmark::RegisterBenchmark(("memcpy/" + chip).c_str(), [g](benchmark::State &st) { copy(st, g); });
        benchmark::RegisterBenchmark(("metrics/" + chip).c_str(), [g](benchmark::State &st) {
            groupMetrics(st, g);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("allMetrics/" + chip).c_str(), [g](benchmark::State &st) {
            allMetrics(st, g);
        })->Unit(benchmark::kMicrosecond);
    }
    return qzbench::runWithRatios(argc, argv, {{"parse/wb2", "memcpy/wb2"}, {"parse/jd1", "memcpy/jd1"}}, "parse",
                                  "memcpy of the same bytes");
}
