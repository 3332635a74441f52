// Block table of chip jd1: wrappers 0-4 (mpx0-mpx3, dmic) carry the GPU instances 0-16,
// wrappers 5-7 (ddrc, d2d, llc) are memory-subsystem wrappers with numbered instances.
#include "src/pfm/common/block_topology.h"
#include "src/pfm/counter_tables.h"

namespace pfm::jd1 {

namespace {

using blocks::InstancePick;

constexpr const char *kWrapperNames[] = {"mpx0", "mpx1", "mpx2", "mpx3", "dmic", "ddrc", "d2d", "llc"};

constexpr blocks::Instance kInstances[] = {
    {"gfu", 0},      {"txu0", 1},     {"txu1", 1},     {"mp0_mpe0", 3}, {"mp0_mpe1", 3}, {"mp0_mpe2", 3},
    {"mp0_mpe3", 3}, {"mp1_mpe0", 3}, {"mp1_mpe1", 3}, {"mp1_mpe2", 3}, {"mp1_mpe3", 3}, {"smex0", 4},
    {"smex1", 4},    {"pdsac", 6},    {"dmic", 5},     {"l2pu0", 2},    {"l2pu1", 2},
};

// ddrc, d2d and llc.
constexpr blocks::MssWrapper kMssWrappers[] = {{8, 40}, {7, 12}, {9, 80}};

// By enclosure type. gfu (instance 0) is typed 0 under every GPU wrapper; it is sampled
// under the four MPX wrappers, like the other per-MPX blocks.
constexpr blocks::Enclosure kEnclosures[] = {
    {8, InstancePick::kListed, {0, 1, 2, 3}, {0}},
    {6, InstancePick::kListed, {0, 1, 2, 3}, {1, 2}},
    {15, InstancePick::kListed, {4}, {15, 16}},
    {8, InstancePick::kMpeOfGroup, {0, 1, 2, 3}, {3, 7}},
    {7, InstancePick::kListed, {0, 1, 2, 3}, {11, 12}},
    {8, InstancePick::kListed, {4}, {14}},
    {11, InstancePick::kListed, {0, 1, 2, 3}, {13}},
    {4, InstancePick::kNumbered, {6}, {}},
    {7, InstancePick::kNumbered, {5}, {}},
    {6, InstancePick::kNumbered, {7}, {}},
};

constexpr blocks::BlockTopology kBlocks{kWrapperNames, kInstances, kMssWrappers, kEnclosures};
static_assert(kBlocks.consistent() && kBlocks.noType() == 10);

}  // namespace

PFM_BLOCK_ENTRY_POINTS(kBlocks)
PFM_MSS_BLOCK_ENTRY_POINTS(kBlocks)

}  // namespace pfm::jd1
