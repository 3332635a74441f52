// A small chip of the tests' own behind the engine's hooks, so the metric parser's planning
// and arithmetic can be shown on a handful of regions and counters.
//
// Blocks: wrappers 0-3 carry instances by enclosure type (type 1: instances 0 and 1; type 2:
// instance 2; type 3: instances 3 and 4), wrapper 5 is a memory-subsystem wrapper whose
// lookup (type 7) appends instances 0 and 1 without emptying the list; types above 7 have no
// blocks. Every cell samples 128 bytes; group g holds counters 2g (words 0-1) and 2g + 1
// (word 2); wrapper 6 samples take their cycles from the D2D clock.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "src/pfm/metric/metric_parser.h"

namespace pfm_test {

class MiniBufferParser : public pfm::PfmCounterBufferParser {
public:
    uint32_t getCounterStrideBytes(uint32_t type) override { return type == 9 ? 0 : 128; }
    uint32_t getEnclosureType(uint32_t wrapper, uint32_t) override { return wrapper == 9 ? 9 : 1; }
    const std::vector<pfm::PerfCounterDesc> &getCounters(const pfm::PfmInstanceCell &cell) override {
        static const std::vector<pfm::PerfCounterDesc> none;
        auto it = lists_.find(cell.group);
        if (it == lists_.end()) {
            if (cell.group >= 8) {
                return none;
            }
            it = lists_
                     .emplace(cell.group, std::vector<pfm::PerfCounterDesc>{{0, 1, 2, 2 * cell.group, "lo"},
                                                                            {2, 2, 1, 2 * cell.group + 1, "hi"}})
                     .first;
        }
        return it->second;
    }
    bool checkCellValid(const pfm::PfmInstanceCell &) override { return true; }
    uint32_t counterCount() override { return 16; }
    bool needFillD2dClock(uint32_t wrapper) override { return wrapper == 6; }
    uint32_t getD2dDeltaClock(uint64_t frequency, uint32_t period) override {
        return static_cast<uint32_t>(frequency + period);
    }

private:
    std::map<uint32_t, std::vector<pfm::PerfCounterDesc>> lists_;
};

class MiniMetricParser : public pfm::MetricParser {
public:
    using pfm::MetricParser::containsMssCounter;

    explicit MiniMetricParser(uint32_t period = 1) : pfm::MetricParser(static_cast<pfm::PfmArchType>(0), period) {
        bufferParser = std::make_unique<MiniBufferParser>();
    }

    std::map<uint32_t, std::vector<pfm::PerfCounterRegion>> regions;
    std::vector<pfm::PerfCounterRegion> mpeExtra;  // appended by appendMpeRegions

    bool containsMssCounter(const std::vector<pfm::PfmCounterConfig> &pass) const override {
        for (const pfm::PfmCounterConfig &c : pass) {
            if (c.wrapper >= 5) {
                return true;
            }
        }
        return false;
    }
    std::vector<pfm::PerfCounterRegion> getCounterRegions(uint32_t counterId) override {
        auto it = regions.find(counterId);
        return it == regions.end() ? std::vector<pfm::PerfCounterRegion>{} : it->second;
    }
    bool getWrapperInstanceByEnclosure(const pfm::PerfCounterRegion &region, std::vector<uint32_t> &wrappers,
                                       std::vector<uint32_t> &instances) override {
        switch (region.enclosureType) {
        case 1:
            wrappers = {0, 1, 2, 3};
            instances = {0, 1};
            return true;
        case 2:
            wrappers = {0, 1, 2, 3};
            instances = {2};
            return true;
        case 3:
            wrappers = {0, 1, 2, 3};
            instances = {3, 4};
            return true;
        case 4:
            wrappers = {6};
            instances = {0};
            return true;
        case 7:
            wrappers = {5};
            instances.push_back(0);
            instances.push_back(1);
            return true;
        default: return false;
        }
    }
    void appendMpeRegions(std::vector<pfm::PerfCounterRegion> &list) const override {
        list.insert(list.end(), mpeExtra.begin(), mpeExtra.end());
    }
    uint64_t getHardwareFreqValue(const pfm::HardwareFreqGroup &f, uint32_t wrapper) const override {
        if (wrapper <= 4) {
            return f.gpuFreq;
        }
        if (wrapper == 5) {
            return f.ddrcFreq;
        }
        return wrapper == 6 ? f.d2dFreq : 0;
    }

    uint32_t period() const { return samplePeriod; }
    void setUnifyCycles(bool on) { unifyCycles = on; }
};

// One cell's dump in the layout the metric parser takes: the header, then the samples.
class SourceData {
public:
    SourceData(pfm::PfmInstanceCell cell, const std::vector<std::vector<uint32_t>> &samples, uint32_t strideBytes = 128,
               uint64_t extraBytes = 0) {
        const size_t words = strideBytes / 4;
        const uint64_t bytes = samples.size() * strideBytes + extraBytes;
        storage_.assign(3 + (bytes + 7) / 8, 0);
        pfm::MetricSourceData header{cell, bytes};
        std::memcpy(storage_.data(), &header, sizeof header);
        auto *out = reinterpret_cast<unsigned char *>(storage_.data() + 3);
        for (size_t s = 0; s < samples.size(); ++s) {
            std::vector<uint32_t> w(words, 0);
            // The sample's leading words as given; its last given word is its cycle count.
            std::copy(samples[s].begin(), samples[s].end() - 1, w.begin());
            w.back() = samples[s].back();
            for (size_t i = 0; i < words; ++i) {
                for (int b = 0; b < 4; ++b) {
                    out[(s * words + i) * 4 + b] = static_cast<unsigned char>(w[i] >> (8 * b));
                }
            }
        }
    }
    const pfm::MetricSourceData &get() const {
        return *reinterpret_cast<const pfm::MetricSourceData *>(storage_.data());
    }

private:
    std::vector<uint64_t> storage_;
};

}  // namespace pfm_test
