// The test-side handle on the fake user-mode driver library: its control entry points,
// found in the same loaded copy that the engine uses (dlopen of the same name).
//
// The library is found through LD_LIBRARY_PATH, which CTest sets for the tests that use
// it; to run such a test binary by hand, put <build>/sim/drm/lib first in
// LD_LIBRARY_PATH.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

extern "C" {
// One instance the fake firmware samples, from the last start job or the MSS configuration.
struct SimDrmInstance {
    uint32_t mss;  // 0 GPU instance, 1 MSS instance
    uint32_t core;
    uint32_t driverWrapper;
    uint32_t driverInstance;
    uint32_t groupWord;
    uint32_t strideUnits;
    uint64_t descriptorAddress;
    uint64_t bufferAddress;
    uint64_t bufferBytes;
};

// One job as the fake firmware decoded it.
struct SimDrmJob {
    uint32_t command;       // low 3 bits of the block's byte 8
    uint32_t action;        // 1 start, 2 stop, 3 dump once, 0 refused or unknown
    uint32_t instances;     // n of the block
    uint32_t regionLength;  // the region descriptor's data length
    uint64_t submitSize;    // the size argument of the submission
    uint64_t kickInfoAddress;
    uint32_t pid;
    uint32_t headerValid;  // 1 when header and region words are as the firmware expects
};
}

struct SimDrm {
    void (*reset)();
    void (*fail)(const char *call, int rc, int skip);
    void (*failOnce)(const char *call, int rc, int skip);
    size_t (*calls)(char *buf, size_t cap);
    void (*setStartAnswer)(uint32_t answer);
    long (*count)(const char *what);
    size_t (*log)(char *buf, size_t cap);
    int (*instanceCount)();
    int (*instance)(int index, SimDrmInstance *out);
    int (*pushSample)(int index, const void *sample, uint32_t stride);
    int (*setRingHeader)(int index, uint32_t header);
    int (*jobCount)();
    int (*job)(int index, SimDrmJob *out);
    size_t (*jobBytes)(int index, void *buf, size_t cap);
    size_t (*mssBytes)(void *buf, size_t cap);

    std::string callLog() const {
        std::string s(log(nullptr, 0), '\0');
        log(s.data(), s.size());
        return s;
    }
    // The entry points called since the last reset, one name a line.
    std::string callSequence() const {
        std::string s(calls(nullptr, 0), '\0');
        calls(s.data(), s.size());
        return s;
    }
};

inline SimDrm &simDrm() {
    static SimDrm sim = [] {
        void *h = dlopen("libdrm_qzgpu.so", RTLD_NOW);
        if (h == nullptr) throw std::runtime_error("libdrm_qzgpu.so not found: set LD_LIBRARY_PATH");
        SimDrm s{};
        auto bind = [h](auto &slot, const char *name) {
            void *p = dlsym(h, name);
            if (p == nullptr) throw std::runtime_error(std::string("missing ") + name);
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
        };
        bind(s.reset, "simdrm_reset");
        bind(s.fail, "simdrm_fail");
        bind(s.failOnce, "simdrm_fail_once");
        bind(s.calls, "simdrm_calls");
        bind(s.setStartAnswer, "simdrm_set_start_answer");
        bind(s.count, "simdrm_count");
        bind(s.log, "simdrm_log");
        bind(s.instanceCount, "simdrm_instance_count");
        bind(s.instance, "simdrm_instance");
        bind(s.pushSample, "simdrm_push_sample");
        bind(s.setRingHeader, "simdrm_set_ring_header");
        bind(s.jobCount, "simdrm_job_count");
        bind(s.job, "simdrm_job");
        bind(s.jobBytes, "simdrm_job_bytes");
        bind(s.mssBytes, "simdrm_mss_bytes");
        return s;  // the handle stays open: the fake's state lives as long as the test
    }();
    return sim;
}
