// A small render-node tree for the engine's platform tests: regular files under a
// temporary /dev/dri that the fake driver library reads to learn each GPU, a host view
// that puts /dev there (the engine follows the library's host seam), no real sleeps,
// and the fake library reset.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/testing/temp_root.h"
#include "sim/drm/sim_drm_control.h"
#include "src/injection_points.h"

namespace pfmtest {

// Node text of a family GPU on the PCI bus.
std::string familyGpu(uint32_t chip, uint32_t cores, uint32_t mpx);

// A kernel I/O whose sleeps return at once, each noted in nanoseconds, and whose clock
// stands still.
class NotedSleeps final : public qzmp::linux_::KernelIo {
public:
    explicit NotedSleeps(std::vector<uint64_t> &sleeps) : sleeps_(sleeps) {}
    int nanosleep(const timespec *req, timespec *rem) override;
    uint64_t nowMs() override { return 1700000000000; }

private:
    std::vector<uint64_t> &sleeps_;
};

class DriFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes <root>/dev/dri/<name> with the given description.
    void addNode(const std::string &name, const std::string &text);
    void removeDri();
    std::string root() const { return root_.dir(); }

    SimDrm &sim() { return simDrm(); }
    // Pauses the engine asked for, in nanoseconds.
    std::vector<uint64_t> sleeps;

private:
    qztk::testing::TempRoot root_;
    qzmp::linux_::detail::HostParts previous_;
};

}  // namespace pfmtest
