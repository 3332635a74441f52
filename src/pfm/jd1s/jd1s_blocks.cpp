// Block table of chip jd1s: wrappers 0-4 (mpx0-mpx3, dmic) carry the GPU instances 0-16,
// wrappers 5-8 (llc, hbm, qzlink, pcie) are memory-subsystem wrappers with numbered
// instances; only llc and hbm have a sample layout.
#include "src/pfm/common/block_topology.h"
#include "src/pfm/counter_tables.h"

namespace pfm::jd1s {

namespace {

using blocks::InstancePick;

constexpr unsigned int kNoType = 7;

constexpr const char *kWrapperNames[] = {"mpx0", "mpx1", "mpx2", "mpx3", "dmic", "llc", "hbm", "qzlink", "pcie"};

constexpr blocks::Instance kInstances[] = {
    {"mp0_mpe0", 2}, {"mp0_mpe1", 2}, {"mp0_mpe2", 2}, {"mp0_mpe3", 2}, {"mp1_mpe0", 2}, {"mp1_mpe1", 2},
    {"mp1_mpe2", 2}, {"mp1_mpe3", 2}, {"smex0", 3},    {"smex1", 3},    {"pdsac", 5},    {"dmic", 4},
    {"l2pu0", 1},    {"l2pu1", 1},    {"l2pu2", 1},    {"l2pu3", 1},    {"txu", 0},
};

// llc, hbm, qzlink and pcie.
constexpr blocks::MssWrapper kMssWrappers[] = {{6, 128}, {6, 128}, {kNoType, 24}, {kNoType, 1}};

// By enclosure type. llc and hbm share type 6 and are numbered alike, so hbm's count serves
// both.
constexpr blocks::Enclosure kEnclosures[] = {
    {6, InstancePick::kListed, {0, 1, 2, 3}, {16}},
    {14, InstancePick::kListed, {4}, {12, 13, 14, 15}},
    {6, InstancePick::kMpeOfGroup, {0, 1, 2, 3}, {0, 4}},
    {7, InstancePick::kListed, {0, 1, 2, 3}, {8, 9}},
    {4, InstancePick::kListed, {4}, {11}},
    {7, InstancePick::kListed, {0, 1, 2, 3}, {10}},
    {7, InstancePick::kNumbered, {6, 5}, {}},
};

constexpr blocks::BlockTopology kBlocks{kWrapperNames, kInstances, kMssWrappers, kEnclosures};
static_assert(kBlocks.consistent() && kBlocks.noType() == kNoType);

}  // namespace

PFM_BLOCK_ENTRY_POINTS(kBlocks)
PFM_MSS_BLOCK_ENTRY_POINTS(kBlocks)

}  // namespace pfm::jd1s
