// A counter-buffer parser of the tests' own: one enclosure type whose samples have the
// test's stride and descriptors, and dumps laid out for it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "include/qzml/pfm/counter_buffer_parser.h"

namespace pfmtest {

using pfm::PerfCounterDesc;
using pfm::PfmInstanceCell;

// A chip of one enclosure type whose samples have the test's stride and descriptors.
class MiniParser : public pfm::PfmCounterBufferParser {
public:
    MiniParser(uint32_t stride, std::vector<PerfCounterDesc> descs) : stride_(stride), descs_(std::move(descs)) {}
    uint32_t getCounterStrideBytes(uint32_t) override { return stride_; }
    uint32_t getEnclosureType(uint32_t, uint32_t) override { return 1; }
    const std::vector<PerfCounterDesc> &getCounters(const PfmInstanceCell &) override { return descs_; }
    bool checkCellValid(const PfmInstanceCell &cell) override {
        ++checks;
        return cell.wrapper != 99;
    }
    uint32_t counterCount() override { return 16; }

    int checks = 0;  // of a cell's validity

private:
    uint32_t stride_;
    std::vector<PerfCounterDesc> descs_;
};

inline PerfCounterDesc desc(uint32_t first, uint32_t count, uint32_t id) {
    return PerfCounterDesc{first, first + count - 1, count, id, "C" + std::to_string(id)};
}

// Samples of `stride` bytes; each sample is given as its leading words, the rest 0, and
// its cycle count in the last word.
inline std::vector<char> dump(uint32_t stride, const std::vector<std::pair<std::vector<uint32_t>, uint32_t>> &samples) {
    std::vector<char> out(stride * samples.size(), 0);
    for (size_t s = 0; s < samples.size(); ++s) {
        std::vector<uint32_t> words(stride / 4, 0);
        std::copy(samples[s].first.begin(), samples[s].first.end(), words.begin());
        words.back() = samples[s].second;
        for (size_t w = 0; w < words.size(); ++w) {
            for (int b = 0; b < 4; ++b) {
                out[s * stride + w * 4 + b] = static_cast<char>((words[w] >> (8 * b)) & 0xFF);
            }
        }
    }
    return out;
}

inline const PfmInstanceCell kCell{1, 2, 3, 4};

}  // namespace pfmtest
