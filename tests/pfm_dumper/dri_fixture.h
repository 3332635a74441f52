// A small render-node tree for the engine's platform tests: regular files under a
// temporary /dev/dri that the fake driver library reads to learn each GPU, the engine's
// host hooks pointed at it (no real sleeps), and the fake library reset.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/drm/sim_drm_control.h"

namespace pfmtest {

// Node text of a family GPU on the PCI bus.
std::string familyGpu(uint32_t chip, uint32_t cores, uint32_t mpx);

class DriFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes <root>/dev/dri/<name> with the given description.
    void addNode(const std::string &name, const std::string &text);
    void removeDri();
    std::string root() const { return root_; }

    SimDrm &sim() { return simDrm(); }
    // Pauses the engine asked for, in nanoseconds.
    std::vector<uint64_t> sleeps;

private:
    std::string root_;
};

}  // namespace pfmtest
