// Block table of chip wb2: wrappers spu0-spu3 and jones; the enclosure type of a cell
// follows from its instance alone.
#include "src/pfm/common/block_topology.h"
#include "src/pfm/counter_tables.h"

namespace pfm::wb2 {

namespace {

using blocks::InstancePick;

constexpr unsigned int kNoType = 5;

constexpr const char *kWrapperNames[] = {"spu0", "spu1", "spu2", "spu3", "jones"};

// Instances 3, 4, 7 and 8 have no block.
constexpr blocks::Instance kInstances[] = {
    {"texas", 4},   {"swift0", 3}, {"swift1", 3}, {"", kNoType}, {"", kNoType}, {"mercer0", 0},
    {"mercer1", 0}, {"", kNoType}, {"", kNoType}, {"davy", 2},   {"locker", 1},
};

// By enclosure type. The group counts are kept as the chip's block table gives them: they are
// the descriptor table's group counts of the types 4, 3, 0, 2 and 1 (in instance order), so
// only type 1 matches its own regions. Code that walks regions takes them from the descriptor
// table, not from here.
constexpr blocks::Enclosure kEnclosures[] = {
    {7, InstancePick::kListed, {0, 1, 2, 3}, {5, 6}},
    {5, InstancePick::kListed, {4}, {10}},
    {6, InstancePick::kListed, {4}, {9}},
    {4, InstancePick::kListed, {0, 1, 2, 3}, {1, 2}},
    {5, InstancePick::kListed, {0, 1, 2, 3}, {0}},
};

// No memory-subsystem wrappers.
constexpr blocks::BlockTopology kBlocks{kWrapperNames, kInstances, {}, kEnclosures};
static_assert(kBlocks.consistent() && kBlocks.noType() == kNoType);

}  // namespace

unsigned int getEnclosureType(unsigned int instance) { return kBlocks.instanceType(instance); }

PFM_BLOCK_ENTRY_POINTS(kBlocks)

}  // namespace pfm::wb2
