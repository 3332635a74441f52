// The three generations' translation between engine and driver numbers and their MP checks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "src/pfm/common/pfm_type_convertor.h"

namespace {

using pfm::PfmWrapperConfig;
using pfm::proto::PfmTypeConvertor;

// Gives a null pointer for a chip number without a convertor, so only arch 3, 4 and 5 may be
// dereferenced by the tests below.
std::unique_ptr<PfmTypeConvertor> make(uint32_t arch) {
    return pfm::proto::createPfmTypeConvertor(static_cast<pfm::PfmArchType>(arch));
}

TEST(TypeConvertor, OneGenerationPerChip) {
    EXPECT_NE(dynamic_cast<pfm::proto::PfmTypeConvertorGen2 *>(make(3).get()), nullptr);
    EXPECT_NE(dynamic_cast<pfm::proto::PfmTypeConvertorGen3 *>(make(4).get()), nullptr);
    EXPECT_NE(dynamic_cast<pfm::proto::PfmTypeConvertorGen4 *>(make(5).get()), nullptr);
    EXPECT_EQ(make(2), nullptr);
    EXPECT_EQ(make(6), nullptr);
    EXPECT_EQ(make(0), nullptr);
}

TEST(TypeConvertor, Wrappers) {
    // For wrappers 0-9: toDriverGpuWrapper, toDriverMssWrapper, fromDriverWrapper.
    struct Case {
        uint32_t arch;
        // Each list is indexed by wrapper number and needs ten entries, since the loop below reads
        // 0 to 9.
        std::vector<uint32_t> gpu, mss, from;
    };
    // A wrapper without a mapping gives 0, the same number that wrapper 0 maps to. On chip 4, for
    // instance, wrapper 5 is 0 as a GPU wrapper but 5 as an MSS wrapper, and driver wrapper 5
    // comes back as 5.
    const Case kCases[] = {
        {3, {0, 1, 2, 3, 4, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 0, 0, 0, 0, 0}},
        {4, {0, 1, 2, 3, 4, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 5, 6, 7, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 0, 0}},
        // jd1s wrappers 7 and 8 have no sample layout and are not configured.
        {5, {0, 1, 2, 3, 4, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 5, 6, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0}},
    };
    for (const Case &c : kCases) {
        auto conv = make(c.arch);
        for (uint32_t w = 0; w < 10; ++w) {
            EXPECT_EQ(conv->toDriverGpuWrapper(w), c.gpu[w]) << c.arch << " wrapper " << w;
            EXPECT_EQ(conv->toDriverMssWrapper(w), c.mss[w]) << c.arch << " wrapper " << w;
            EXPECT_EQ(conv->fromDriverWrapper(w), c.from[w]) << c.arch << " wrapper " << w;
        }
        // Bit 4 is set in the result whatever the input: 0x5 becomes 0x15, and 0x1F stays as it is
        // because it already has the bit.
        EXPECT_EQ(conv->toAvailableWrapperMask(0x0), 0x10u);
        EXPECT_EQ(conv->toAvailableWrapperMask(0x5), 0x15u);
        EXPECT_EQ(conv->toAvailableWrapperMask(0x1F), 0x1Fu);
    }
}

TEST(TypeConvertor, GpuInstancesBothWays) {
    // Instances 0-17 to driver instances; the wrapper plays no part.
    const std::vector<uint32_t> kToDriver[] = {
        {0, 1, 2, 0, 0, 5, 6, 0, 0, 9, 10, 0, 0, 0, 0, 0, 0, 0},
        {0, 1, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 6, 7, 8, 9, 10, 0},
        {0, 0, 0, 0, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0},
    };
    for (uint32_t arch = 3; arch <= 5; ++arch) {
        auto conv = make(arch);
        for (uint32_t i = 0; i < 18; ++i) {
            // Row arch - 3 holds the expected values. Several instances may share a driver
            // instance: on chip 4, instances 3 to 6 all become 3, so the way back also needs the
            // group.
            EXPECT_EQ(conv->toDriverGpuInstance(0, i), kToDriver[arch - 3][i]) << arch << " instance " << i;
            EXPECT_EQ(conv->toDriverGpuInstance(9, i), kToDriver[arch - 3][i]) << arch << " instance " << i;
        }
    }
    struct Case {
        uint32_t arch, driverInstance, group, instance;
    };
    // For driver instances that stand for four MPEs, the group divided by 8 picks the MPE. On chip
    // 4, driver instance 3 with group 22 gives 3 + 22 / 8 = 5, and driver instance 4 with group
    // 0x18 gives 7 + 3 = 10. Higher ranges subtract their start, so 50 gives 50 - 11 = 39 and the
    // next range begins again at 0 with 51. Numbers past the last range give 0.
    const Case kFrom[] = {
        {3, 0, 0, 0},     {3, 3, 0, 0},    {3, 5, 0, 5},     {3, 10, 0, 10},   {3, 11, 0, 0},   {4, 0, 0, 0},
        {4, 2, 0, 2},     {4, 3, 22, 5},   {4, 3, 6, 3},     {4, 4, 0x18, 10}, {4, 5, 0, 11},   {4, 10, 0, 16},
        {4, 11, 0, 0},    {4, 50, 0, 39},  {4, 51, 0, 0},    {4, 62, 0, 11},   {4, 63, 0, 0},   {4, 142, 0, 79},
        {4, 143, 0, 0},   {5, 0, 0x10, 2}, {5, 1, 0x18, 7},  {5, 2, 0, 8},     {5, 10, 0, 16},  {5, 11, 0, 0},
        {5, 138, 0, 127}, {5, 139, 0, 0},  {5, 266, 0, 127}, {5, 267, 0, 0},   {5, 290, 0, 23}, {5, 291, 0, 0},
    };
    for (const Case &c : kFrom) {
        EXPECT_EQ(make(c.arch)->fromDriverInstance(c.driverInstance, c.group), c.instance)
            << c.arch << " driver instance " << c.driverInstance << " group " << c.group;
    }
}

TEST(TypeConvertor, MssInstancesAndMpeGroups) {
    struct MssCase {
        uint32_t arch, wrapper, instance, driverInstance;
    };
    // Chip 3 passes the instance through. The other chips add the start of the wrapper's range: on
    // chip 4, wrapper 7 starts at 63, so instance 79 becomes 142. A wrapper outside those ranges,
    // such as 4, gives 0.
    const MssCase kMss[] = {
        {3, 0, 7, 7}, {3, 9, 40, 40}, {4, 5, 0, 11},  {4, 5, 39, 50}, {4, 6, 0, 51},  {4, 7, 79, 142}, {4, 4, 1, 0},
        {4, 8, 1, 0}, {5, 5, 0, 11},  {5, 6, 0, 139}, {5, 7, 0, 267}, {5, 8, 0, 291}, {5, 4, 3, 0},    {5, 9, 3, 0},
    };
    for (const MssCase &c : kMss) {
        EXPECT_EQ(make(c.arch)->toDriverMssInstance(c.wrapper, c.instance), c.driverInstance)
            << c.arch << " wrapper " << c.wrapper << " instance " << c.instance;
    }
    // The driver instance of wrapper 8 does not come back.
    EXPECT_EQ(make(5)->fromDriverInstance(291, 0), 0u);

    struct GroupCase {
        uint32_t arch, wrapper, instance, group, mpeGroup;
    };
    // The expected group is the MPE's position among its four times 8, plus the group. On chip 4,
    // instance 5 is at position 2 from instance 3, so group 6 becomes 2 * 8 + 6 = 22; instance 7
    // starts the second four and keeps its group. Wrapper 4 and instances that are no MPE leave
    // the group unchanged.
    const GroupCase kGroups[] = {
        {3, 0, 5, 6, 6},    {4, 2, 5, 6, 22}, {4, 0, 3, 1, 1},  {4, 3, 10, 1, 0x19}, {4, 3, 7, 2, 2},
        {4, 4, 5, 6, 6},    {4, 0, 2, 6, 6},  {4, 0, 11, 6, 6}, {5, 0, 0, 3, 3},     {5, 1, 3, 3, 0x1B},
        {5, 3, 6, 0, 0x10}, {5, 4, 1, 0, 0},  {5, 0, 8, 5, 5},
    };
    for (const GroupCase &c : kGroups) {
        EXPECT_EQ(make(c.arch)->toMpeGroup(c.wrapper, c.instance, c.group), c.mpeGroup)
            << c.arch << " wrapper " << c.wrapper << " instance " << c.instance;
    }
    // The MPE folded into the group on the way out is found again on the way back.
    auto gen3 = make(4);
    // Instance 5, for example, goes out as driver instance 3 with group 2 * 8 + 2 = 18, and comes
    // back as 3 + 18 / 8 = 5.
    for (uint32_t i = 3; i <= 10; ++i) {
        const uint32_t group = gen3->toMpeGroup(0, i, 2);
        EXPECT_EQ(gen3->fromDriverInstance(gen3->toDriverGpuInstance(0, i), group), i);
    }
    auto gen4 = make(5);
    // Here the fours start at 0 and 4: instance 6 goes out as driver instance 1 with group 2 * 8 +
    // 5 = 21 and returns as 4 + 2 = 6.
    for (uint32_t i = 0; i <= 7; ++i) {
        const uint32_t group = gen4->toMpeGroup(1, i, 5);
        EXPECT_EQ(gen4->fromDriverInstance(gen4->toDriverGpuInstance(1, i), group), i);
    }
}

// Each pair is an instance id and its group. Pairs are appended in the given order and repeats are
// kept, which the cases with the same SMEX listed twice depend on.
PfmWrapperConfig wrapperConfig(uint32_t wrapper, std::vector<std::pair<uint32_t, uint8_t>> instances) {
    PfmWrapperConfig config{wrapper, {}};
    for (const auto &[id, group] : instances) {
        config.instances.push_back({id, group});
    }
    return config;
}

TEST(TypeConvertor, InstancesInMp) {
    struct Case {
        uint32_t arch, wrapper;
        std::vector<std::pair<uint32_t, uint8_t>> instances;
        bool valid;
    };
    // On chip 4, ids 3 to 6 are the MPEs of MP0, 7 to 10 those of MP1, and 11 and 12 the two SMEX;
    // on chip 5 the same parts are 0 to 3, 4 to 7, 8 and 9. One MP may not have two of a kind, and
    // the same kind in both MPs must use one group. MPE and SMEX groups are compared separately,
    // so {3, 1} with {11, 3} passes. Wrapper 4 passes on chip 4 but is refused on chip 5, even
    // with no instances.
    const Case kCases[] = {
        {3, 0, {{3, 1}, {4, 1}, {5, 2}}, true},
        {4, 4, {{3, 1}, {4, 2}}, true},
        {5, 4, {}, false},
        {3, 0, {}, true},
        {4, 0, {}, true},
        {5, 0, {}, true},
        {4, 0, {{3, 2}, {4, 2}}, false},                  // two MPEs of MP0
        {4, 1, {{3, 2}, {7, 2}}, true},                   // one MPE per MP, one group
        {4, 1, {{3, 2}, {7, 5}}, false},                  // one MPE per MP, two groups
        {4, 2, {{6, 2}}, true},                           // one MPE in one MP only
        {4, 2, {{6, 2}, {0, 1}, {1, 1}, {13, 4}}, true},  // other instances do not count
        {4, 3, {{11, 1}, {12, 1}}, true},
        {4, 3, {{11, 1}, {12, 2}}, false},
        {4, 3, {{11, 1}, {11, 1}}, false},  // two SMEX of MP0
        {4, 3, {{3, 1}, {11, 3}}, true},    // one MPE, one SMEX
        {4, 3, {{3, 1}, {10, 1}, {12, 3}}, true},
        {5, 0, {{0, 2}, {1, 2}}, false},
        {5, 0, {{3, 2}, {4, 2}}, true},
        {5, 0, {{3, 2}, {4, 3}}, false},
        {5, 3, {{8, 1}, {9, 1}}, true},
        {5, 3, {{8, 1}, {9, 0}}, false},
        {5, 3, {{9, 1}, {9, 1}}, false},
    };
    for (const Case &c : kCases) {
        const PfmWrapperConfig config = wrapperConfig(c.wrapper, c.instances);
        EXPECT_EQ(make(c.arch)->checkInstancesInMpValid(config), c.valid)
            << c.arch << " wrapper " << c.wrapper << " with " << c.instances.size() << " instances";
    }
}

TEST(TypeConvertor, MpeConfigRules) {
    using MP = PfmTypeConvertor::MPConfig;
    struct Case {
        MP mp0, mp1;
        uint32_t mpeTotal, smexTotal;
        bool valid;
    };
    // Each MPConfig is written as MPE count, MPE group, SMEX count, SMEX group. The totals are
    // separate arguments and are not derived from the counts: the first case fails on its count of
    // 2 although both totals are 0. In the last case both totals are 1, so nothing has to match
    // between the MPs and a setup in MP0 alone passes.
    const Case kCases[] = {
        {{2, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, false},  // any count above 1
        {{0, 0, 0, 0}, {0, 0, 2, 0}, 0, 0, false},
        {{1, 3, 0, 0}, {0, 0, 0, 0}, 2, 0, false},  // totals above 1 need equal counts
        {{1, 3, 0, 0}, {1, 3, 0, 0}, 2, 0, true},
        {{1, 3, 0, 0}, {1, 4, 0, 0}, 2, 0, false},
        {{0, 3, 0, 0}, {0, 4, 0, 0}, 2, 0, true},  // equal zero counts ignore the groups
        {{0, 0, 1, 1}, {0, 0, 0, 0}, 0, 2, false},
        {{0, 0, 0, 1}, {0, 0, 0, 2}, 0, 2, true},
        {{0, 0, 1, 1}, {0, 0, 1, 2}, 0, 2, false},
        {{0, 0, 1, 7}, {0, 0, 1, 7}, 0, 2, true},
        {{1, 3, 1, 7}, {0, 0, 0, 0}, 1, 1, true},
    };
    // Walking by index lets a failure message name the case, as these rows carry no label.
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case &c = kCases[i];
        EXPECT_EQ(PfmTypeConvertor::checkMpeConfigs(c.mp0, c.mp1, c.mpeTotal, c.smexTotal), c.valid) << "case " << i;
    }
}

}  // namespace
