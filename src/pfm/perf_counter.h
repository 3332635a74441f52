// Record types of the counter tables: a sample layout (region) and one counter inside it.
#pragma once

#include <cstdint>
#include <string>

// Marks the engine's functions and classes that libqzml.so exports.
#ifndef PFM_API
#define PFM_API __attribute__((visibility("default")))
#endif

namespace pfm {

// One sample layout that contains a counter: the layout class of a block (which fixes the
// sample stride and the counters in a sample) and the counter group.
struct PerfCounterRegion {
    uint32_t enclosureType;
    uint32_t group;

    // Regions are ordered and matched by this key alone; groups of 65536 and more share
    // their key with a region of a higher type.
    constexpr uint32_t key() const { return (enclosureType << 16) | group; }

    friend constexpr bool operator<(const PerfCounterRegion &a, const PerfCounterRegion &b) {
        return a.key() < b.key();
    }
    friend constexpr bool operator==(const PerfCounterRegion &a, const PerfCounterRegion &b) {
        return a.key() == b.key();
    }
};

// One counter inside the sample of a region. Its value in a sample is the sum over k of
// word (firstWord + k) shifted left by k bits, k from 0 to wordCount - 1.
struct PerfCounterDesc {
    uint32_t firstWord;
    uint32_t lastWord;  // firstWord + wordCount - 1
    uint32_t wordCount;
    uint32_t counterId;
    std::string name;
};

}  // namespace pfm
