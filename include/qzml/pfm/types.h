// The value types of the performance-monitor engine's class interface (namespace pfm): the
// chip selector, an instance cell, the places, regions and descriptors of the counter
// tables, parsed samples, clock frequencies, the formula input and metric series, and the
// wrapper configurations the counter dumper takes.
//
// Every header of <qzml/pfm/...> compiles on its own at C++17 or later against libqzml.so's
// exports (pkg-config qzml-pfm); the library is built at C++20 with libstdc++ and its
// standard types (std::string, std::vector, std::map, std::shared_ptr, std::unique_ptr)
// cross the interface, so a program uses the same standard library (GCC's, the C++11
// string ABI; a build with the old one stops at the check below) and links it as the
// shared libstdc++.so.6 that the library itself uses: the exceptions the library throws
// through these classes (std::out_of_range, std::bad_alloc) are thrown and caught by that
// one runtime; a program linked with its own copy (-static-libstdc++) is a form nothing
// tests or promises (docs/cpp-engine.md, "The ABI"). Rebuild a program against the headers
// installed with the library it runs with: the soname stays libqzml.so from one version to
// the next. All records are plain values copied member by member.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#if defined(_GLIBCXX_USE_CXX11_ABI) && !_GLIBCXX_USE_CXX11_ABI
#error "qzml/pfm: libqzml.so is built with libstdc++'s C++11 string ABI; compile without -D_GLIBCXX_USE_CXX11_ABI=0"
#endif

// Marks what libqzml.so exports of the engine.
#ifndef PFM_API
#define PFM_API __attribute__((visibility("default")))
#endif

namespace pfm {

// The chip family number (the driver's chip id shifted right by 8), 32 bits wide. Every
// other value is a chip the engine does not serve.
enum PfmArchType : uint32_t {
    PFM_ARCH_WB2 = 3,
    PFM_ARCH_JD1 = 4,
    PFM_ARCH_JD1S = 5,
};

// One counter block of the GPU that is sampled as a unit.
struct PfmInstanceCell {
    uint32_t core = 0;
    uint32_t wrapper = 0;   // block group inside the core, in the chip's numbering
    uint32_t instance = 0;  // block inside the wrapper
    uint32_t group = 0;     // counter group the block counts

    // Cells are ordered by core, wrapper and instance; the group takes no part.
    constexpr uint32_t key() const { return (((core << 5) + wrapper) << 8) + instance; }

    friend constexpr bool operator<(const PfmInstanceCell &a, const PfmInstanceCell &b) { return a.key() < b.key(); }
};
static_assert(sizeof(PfmInstanceCell) == 16, "four 32-bit fields");

// One place that can count a given counter.
struct PfmCounterConfig {
    uint32_t wrapper = 0;
    uint32_t instance = 0;
    uint32_t group = 0;

    friend bool operator==(const PfmCounterConfig &a, const PfmCounterConfig &b) {
        return a.wrapper == b.wrapper && a.instance == b.instance && a.group == b.group;
    }
    friend bool operator!=(const PfmCounterConfig &a, const PfmCounterConfig &b) { return !(a == b); }
};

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
    friend constexpr bool operator!=(const PerfCounterRegion &a, const PerfCounterRegion &b) { return !(a == b); }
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

// One parsed counter value of one sample.
struct PFMPerfInfo {
    uint32_t firstWord;
    uint32_t lastWord;
    uint32_t wordCount;
    uint32_t counterId;
    std::string name;
    uint32_t value;
};

// One parsed sample of one cell.
struct PFMCounterInfo {
    uint32_t core;
    uint32_t wrapper;
    uint32_t instance;
    uint32_t enclosureType;
    uint32_t group;
    uint32_t cycles;  // the sample's last word: cycles of the sample interval
    std::map<uint32_t, PFMPerfInfo> counters;
};

// Clock frequencies, all in one unit, for converting cycle counts between clock domains.
struct HardwareFreqGroup {
    uint64_t gpuFreq;
    uint64_t ddrcFreq;
    uint64_t llcFreq;
    uint64_t d2dFreq;
};

// The input of one metric formula evaluation.
struct CalcInput {
    struct ValueGroup {
        double value;
        double accumulated;
    };

    std::vector<ValueGroup> values;  // one per counter of the metric, in its order
    uint64_t start;
    uint64_t end;
    uint64_t reserved[4];  // always 0
    uint64_t formulaArg;
};

// One value of one metric over one interval.
struct MetricEvent {
    double start;
    double end;
    double value;
};

// The series of one metric; category and type are 0xFFFF in an empty row.
struct MetricEventRow {
    uint16_t category = 0xFFFF;
    uint16_t type = 0xFFFF;
    std::string name;
    std::string description;
    std::string unit;
    uint64_t extra[2] = {0, 0};
    std::vector<MetricEvent> events;
};

// Configuration records of one wrapper as the counter dumper takes them: the instances to
// sample, each with its 8-bit counter group.
struct PfmInstanceConfig {
    uint32_t instanceId = 0;
    uint8_t group = 0;
};

struct PfmWrapperConfig {
    uint32_t wrapperId = 0;
    std::vector<PfmInstanceConfig> instances;
};

}  // namespace pfm
