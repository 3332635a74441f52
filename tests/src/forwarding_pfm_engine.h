// A performance-monitor engine that hands every call to the library's engine of
// a GPU, for tests and benchmarks that change one or two of its calls and keep
// the rest as they are.  Header only: the benchmarks include it without linking
// the tests' support code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "src/perf_monitor.h"

namespace pfmtest {

// Wraps one library engine and passes every overridden call to it unchanged, returning its answer
// as it came. A derived class overrides the calls it wants to alter and reaches the usual
// behaviour through the ForwardingEngine version of the same method. Only calls made on the
// wrapper can be intercepted: when the wrapped engine calls its own methods, it does not come back
// through a derived override.
class ForwardingEngine : public qzml::PfmEngine {
public:
    // Only creates the engine; init() stays a separate call for the user, forwarded like the rest.
    explicit ForwardingEngine(uint32_t gpuIndex) : inner_(qzml::makePfmEngine(gpuIndex)) {}

    uint32_t init() override { return inner_->init(); }
    uint32_t archType() override { return inner_->archType(); }
    uint32_t getGpuCoreNum(uint32_t *count) override { return inner_->getGpuCoreNum(count); }
    uint32_t gpuCoreGetAvailableWrapperMask(uint32_t core, uint32_t *mask) override {
        return inner_->gpuCoreGetAvailableWrapperMask(core, mask);
    }
    uint32_t addPfmCoreConfig(const CoreConfig &config) override { return inner_->addPfmCoreConfig(config); }
    uint32_t getInstanceNumber() override { return inner_->getInstanceNumber(); }
    uint32_t setPfmGlobalConfig(const GlobalConfig &config) override { return inner_->setPfmGlobalConfig(config); }
    uint32_t startPfm() override { return inner_->startPfm(); }
    uint32_t stopPfm() override { return inner_->stopPfm(); }
    uint32_t clearPfmConfig() override { return inner_->clearPfmConfig(); }
    std::vector<Cell> getAllInstanceCells() override { return inner_->getAllInstanceCells(); }
    uint32_t dumpInstance(const Cell &cell, char *out, uint32_t length, bool *full, bool *overrun,
                          const Pauses &pauses) override {
        return inner_->dumpInstance(cell, out, length, full, overrun, pauses);
    }
    std::vector<Place> counterPlaces(uint32_t arch, uint32_t counterId) override {
        return inner_->counterPlaces(arch, counterId);
    }
    bool makeParser(uint32_t arch) override { return inner_->makeParser(arch); }
    bool parse(const Cell &cell, const char *data, uint32_t length, const std::vector<uint32_t> &ids,
               std::vector<uint32_t> *values) override {
        return inner_->parse(cell, data, length, ids, values);
    }
    // Sampling runs wholly inside inner_, so an override of dumpInstance or nowMs in a derived
    // class does not change what happens here.
    CellStop sampleCells(CellSample &sample, size_t from, const Pauses &pauses) override {
        return inner_->sampleCells(sample, from, pauses);
    }
    void sleepMicroseconds(uint32_t microseconds, const Pauses &pauses) override {
        inner_->sleepMicroseconds(microseconds, pauses);
    }
    uint64_t nowMs(const Pauses &pauses) override { return inner_->nowMs(pauses); }

private:
    // Sole owner, so the wrapper cannot be copied and the engine ends with it.
    std::unique_ptr<qzml::PfmEngine> inner_;
};

}  // namespace pfmtest
