// The engine's counter dumper on the simulated node, as a C++ program meets it through
// the sim build: the stand-in for the driver's library serves the dumpers made after
// qzsimAttach, by the node's GPU numbers, and none before.
#include <gtest/gtest.h>

#include <cstdint>

#include "include/qzml/pfm/counter_dumper.h"
#include "sim/libqzml_sim/sim_attach.h"

namespace {

TEST(SimDumper, InitAnswers0OnTheMonitoringGpusOfAnAttachedNodeAnd19Elsewhere) {
    EXPECT_EQ(pfm::PfmCounterDumper(0).init(), 19u);  // no node attached yet
    ASSERT_EQ(qzsimAttach(4), 0);
    const struct {
        uint32_t gpu;
        uint32_t init;
        pfm::PfmArchType arch;
    } cases[] = {
        {0, 0, pfm::PFM_ARCH_WB2},
        {1, 0, pfm::PFM_ARCH_JD1},
        {2, 19, static_cast<pfm::PfmArchType>(0)},
        {3, 0, pfm::PFM_ARCH_JD1},
        {4, 19, static_cast<pfm::PfmArchType>(0)},  // past the node's GPUs
    };
    for (const auto &c : cases) {
        pfm::PfmCounterDumper dumper(c.gpu);
        EXPECT_EQ(dumper.init(), c.init) << c.gpu;
        if (c.init == 0) EXPECT_EQ(dumper.archType(), c.arch) << c.gpu;
    }
    qzsimDetach();
}

}  // namespace
