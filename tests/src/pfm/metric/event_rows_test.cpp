// Catalogue metrics computed end to end from dumps of cells laid out as the chips' counter
// tables place the counters: the jd1 busy time over the accumulated counters, and the wb2
// records that sum over their instances beside those that average them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/metric/metric_parser.h"

namespace {

using pfm::MetricEvent;
using pfm::PfmInstanceCell;

// One sample: the words that are not 0 and the cycle count in the last word.
struct Sample {
    std::map<uint32_t, uint32_t> words;
    uint32_t cycles;
};

// A cell's dump as the parser takes it: the 24-byte header directly followed by the samples.
class Dump {
public:
    Dump(PfmInstanceCell cell, uint32_t stride, const std::vector<Sample> &samples)
        : storage_((24 + size_t{stride} * samples.size() + 7) / 8) {
        auto *header = new (storage_.data()) pfm::MetricSourceData{cell, uint64_t{stride} * samples.size()};
        char *bytes = reinterpret_cast<char *>(storage_.data()) + 24;
        for (size_t i = 0; i < samples.size(); ++i) {
            char *sample = bytes + i * stride;
            for (const auto &[word, value] : samples[i].words) {
                std::memcpy(sample + 4 * word, &value, 4);
            }
            std::memcpy(sample + stride - 4, &samples[i].cycles, 4);
        }
        source_ = header;
    }
    const pfm::MetricSourceData &source() const { return *source_; }

private:
    std::vector<uint64_t> storage_;
    const pfm::MetricSourceData *source_;
};

void expectEvents(const pfm::MetricEventRow &row, const std::vector<MetricEvent> &expected) {
    ASSERT_EQ(row.events.size(), expected.size()) << row.name;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(row.events[i].start, expected[i].start) << row.name << " " << i;
        EXPECT_DOUBLE_EQ(row.events[i].end, expected[i].end) << row.name << " " << i;
        EXPECT_DOUBLE_EQ(row.events[i].value, expected[i].value) << row.name << " " << i;
    }
}

// Compute queue 0 counts kernel starts in word 81 and kernel ends in word 85 of the dmic
// cell (wrapper 4, instance 14, group 2; 512-byte samples). One kernel starts in the first
// interval and ends in the third: the queue is busy for the first two intervals.
Dump queueZeroKernel() { return Dump({0, 4, 14, 2}, 512, {{{{81, 1}}, 100}, {{}, 50}, {{{85, 1}}, 70}}); }

TEST(Jd1EventRows, BusyTimeFollowsTheRunningTotalsOfKernelStartsAndEnds) {
    std::unique_ptr<pfm::MetricParser> parser = pfm::makeMetricParser(pfm::PFM_ARCH_JD1, 1);
    Dump dump = queueZeroKernel();
    parser->addMetricData(dump.source());
    parser->finishAddMetricData();
    pfm::MetricEventRow row = parser->getMetricEventRow(0, 81);
    EXPECT_EQ(row.name, "cycle_comp_queue0");
    expectEvents(row, {{0, 100, 100}, {100, 150, 50}, {150, 220, 0}});
    // The same cell counts queue 1, which started nothing.
    expectEvents(parser->getMetricEventRow(0, 82), {{0, 100, 0}, {100, 150, 0}, {150, 220, 0}});
}

TEST(Jd1EventRows, WithoutTheAccumulatedCountersTheQueueNeverLooksBusy) {
    auto arrays = pfm::makeMetricArrays(pfm::PFM_ARCH_JD1);
    arrays->accCounterList().clear();
    std::unique_ptr<pfm::MetricParser> parser = pfm::makeMetricParser(pfm::PFM_ARCH_JD1, 1, arrays);
    Dump dump = queueZeroKernel();
    parser->addMetricData(dump.source());
    parser->finishAddMetricData();
    expectEvents(parser->getMetricEventRow(0, 81), {{0, 100, 0}, {100, 150, 0}, {150, 220, 0}});
}

// "vertex_from_user" (counter 617, word 0 of the 512-byte type-4 cells, instance 0 of each
// MPX wrapper) sums its instances; "samples_from_rast" (counter 973, word 6 of the 256-byte
// type-3 cells, instances 1 and 2) averages them.
TEST(Wb2EventRows, SummingAndAveragingRecordsOverTwoInstances) {
    std::unique_ptr<pfm::MetricParser> parser = pfm::makeMetricParser(pfm::PFM_ARCH_WB2, 1);
    Dump vertices0({0, 0, 0, 4}, 512, {{{{0, 4}}, 100}});
    Dump vertices1({0, 1, 0, 4}, 512, {{{{0, 6}}, 100}});
    Dump samples1({0, 0, 1, 4}, 256, {{{{6, 4}}, 100}});
    Dump samples2({0, 0, 2, 4}, 256, {{{{6, 6}}, 100}});
    for (const Dump *d : {&vertices0, &vertices1, &samples1, &samples2}) {
        parser->addMetricData(d->source());
    }
    parser->finishAddMetricData();
    pfm::MetricEventRow vertices = parser->getMetricEventRow(0, 0);
    EXPECT_EQ(vertices.name, "vertex_from_user");
    expectEvents(vertices, {{0, 100, 10}});
    pfm::MetricEventRow samples = parser->getMetricEventRow(1, 0);
    EXPECT_EQ(samples.name, "samples_from_rast");
    expectEvents(samples, {{0, 100, 5}});
}

}  // namespace
