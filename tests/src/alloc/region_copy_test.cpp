// Memory running out while a chip's table copies a counter's regions out: the
// allocation failure reaches the caller, where an empty list would say that the
// counter can be counted nowhere, and the next look-up answers as before.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "src/pfm/counter_tables.h"
#include "tests/src/alloc/failing_new.h"

namespace {

struct Chip {
    const char *name;
    std::vector<pfm::PerfCounterRegion> (*regions)(unsigned int counterId);
    unsigned int counterId;  // one with regions
    unsigned int pastTheTable;
};

TEST(RegionCopy, AnAllocationFailureReachesTheCallerAndTheNextCopyIsWhole) {
    const Chip chips[] = {
        {"jd1", pfm::jd1::getCounterRegions, 1797, 4180},
        {"wb2", pfm::wb2::getCounterRegions, 110, 1772},
        {"jd1s", pfm::jd1s::getCounterRegions, 0, 2679},
    };
    for (const Chip &chip : chips) {
        SCOPED_TRACE(chip.name);
        const std::vector<pfm::PerfCounterRegion> whole = chip.regions(chip.counterId);  // the table is built
        ASSERT_FALSE(whole.empty());
        failing_new::arm(1);
        EXPECT_THROW(chip.regions(chip.counterId), std::bad_alloc);
        EXPECT_TRUE(failing_new::failed());
        failing_new::disarm();
        const std::vector<pfm::PerfCounterRegion> again = chip.regions(chip.counterId);
        ASSERT_EQ(again.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(again[i].enclosureType, whole[i].enclosureType) << i;
            EXPECT_EQ(again[i].group, whole[i].group) << i;
        }
        // An id past the table has no regions, and takes no memory to say so.
        failing_new::arm(1);
        EXPECT_TRUE(chip.regions(chip.pastTheTable).empty());
        EXPECT_FALSE(failing_new::failed());
        failing_new::disarm();
    }
}

}  // namespace
