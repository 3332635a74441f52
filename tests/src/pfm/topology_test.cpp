// Block topology of the three chips: enclosure types, names, counts, and the wrappers and
// instances that sample a region.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "src/pfm/counter_tables.h"

namespace {

using pfm::PerfCounterRegion;
using List = std::vector<unsigned int>;
using WrapperInstanceFn = bool (*)(const PerfCounterRegion &, List &, List &);

// Stands for a wrapper, instance, type or group far out of range, and wraps to 0 if code adds one
// to it.
constexpr unsigned int kMax = std::numeric_limits<unsigned int>::max();

// Gives 0 to n - 1, so range(12) ends at 11; n = 0 gives an empty list.
List range(unsigned int n) {
    List out(n);
    std::iota(out.begin(), out.end(), 0u);
    return out;
}

// Takes a by value and extends that copy, so the caller's list is left alone.
List concat(List a, const List &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The expected type comes last in each row: {4, 14, 5} means wrapper 4 with instance 14 is type 5.
struct TypeCase {
    unsigned int wrapper, instance, type;
};

TEST(Jd1Topology, EnclosureTypes) {
    // Wrappers 5, 6 and 7 settle the type whatever the instance, as {5, 1000, 8} and {7, kMax, 9}
    // show. Below that the instance decides, and the pairing is not checked: instance 14 is type 5
    // under wrapper 0 as well as 4. The value 10, one past the last type, means that nothing
    // matched.
    const TypeCase kCases[] = {
        {4, 14, 5}, {0, 14, 5}, {3, 17, 10}, {8, 0, 10},    {5, 1000, 8},  {6, 0, 7},    {7, 79, 9},
        {0, 0, 0},  {4, 0, 0},  {1, 1, 1},   {2, 2, 1},     {0, 3, 3},     {3, 10, 3},   {1, 11, 4},
        {2, 13, 6}, {4, 15, 2}, {4, 16, 2},  {0, kMax, 10}, {kMax, 0, 10}, {7, kMax, 9},
    };
    for (const TypeCase &c : kCases) {
        EXPECT_EQ(pfm::jd1::getEnclosureType(c.wrapper, c.instance), c.type) << c.wrapper << ", " << c.instance;
    }
}

TEST(Jd1Topology, NamesAndCounts) {
    // Instance 17 is the first one past the end, and names out of range come back as empty
    // strings.
    const std::pair<unsigned int, const char *> kInstances[] = {
        {0, "gfu"},      {1, "txu0"},      {2, "txu1"},   {3, "mp0_mpe0"}, {6, "mp0_mpe3"},
        {7, "mp1_mpe0"}, {10, "mp1_mpe3"}, {11, "smex0"}, {12, "smex1"},   {13, "pdsac"},
        {14, "dmic"},    {15, "l2pu0"},    {16, "l2pu1"}, {17, ""},        {kMax, ""}};
    for (const auto &[n, name] : kInstances) {
        EXPECT_EQ(pfm::jd1::getInstanceStr(n), name) << n;
    }
    const char *kWrappers[] = {"mpx0", "mpx1", "mpx2", "mpx3", "dmic", "ddrc", "d2d", "llc", ""};
    for (unsigned int w = 0; w < std::size(kWrappers); ++w) {
        EXPECT_EQ(pfm::jd1::getWrapperStr(w), kWrappers[w]) << w;
    }
    // Indexed by wrapper. Only 5, 6 and 7 have such instances here; the zeros cover the other
    // wrappers and the first number past the last one.
    const unsigned int kMss[] = {0, 0, 0, 0, 0, 40, 12, 80, 0};
    for (unsigned int w = 0; w < std::size(kMss); ++w) {
        EXPECT_EQ(pfm::jd1::getMssInstanceCount(w), kMss[w]) << w;
    }
    // Indexed by type, ending with type 10, which has no groups. The value for type 3 is 8, the
    // number of groups in the table, although the region lookup below also takes higher ones.
    const unsigned int kGroups[] = {8, 6, 15, 8, 7, 8, 11, 4, 7, 6, 0};
    for (unsigned int t = 0; t < std::size(kGroups); ++t) {
        EXPECT_EQ(pfm::jd1::getGroupCount(t), kGroups[t]) << t;
    }
    EXPECT_EQ(pfm::jd1::getGroupCount(kMax), 0u);
}

TEST(Jd1Topology, MssInstanceNamesCheckNothing) {
    // The name is the wrapper's name, an underscore and the index in decimal. Neither part is held
    // to a range: wrapper 0 has no such instances but still gives mpx0_3, and wrapper 9 has an
    // empty name and gives _5.
    EXPECT_EQ(pfm::jd1::getMssInstanceStr(7, 79), "llc_79");
    EXPECT_EQ(pfm::jd1::getMssInstanceStr(6, 0), "d2d_0");
    EXPECT_EQ(pfm::jd1::getMssInstanceStr(5, 39), "ddrc_39");
    EXPECT_EQ(pfm::jd1::getMssInstanceStr(0, 3), "mpx0_3");
    EXPECT_EQ(pfm::jd1::getMssInstanceStr(9, 5), "_5");
    EXPECT_EQ(pfm::jd1::getMssInstanceStr(5, kMax), "ddrc_4294967295");
}

struct PlaceCase {
    PerfCounterRegion region;
    // What the two lists hold before the call. The functions take them by reference and treat them
    // differently by type, so leftovers are part of the case.
    List wrappersBefore, instancesBefore;
    bool result;
    List wrappers, instances;
};

// Shared by the three chips through the function pointer. It works on copies, so the case stays
// unchanged, and compares both lists in order.
void checkPlaces(WrapperInstanceFn fn, const PlaceCase &c) {
    SCOPED_TRACE(testing::Message() << "region (" << c.region.enclosureType << ", " << c.region.group << ")");
    List wrappers = c.wrappersBefore;
    List instances = c.instancesBefore;
    EXPECT_EQ(fn(c.region, wrappers, instances), c.result);
    EXPECT_EQ(wrappers, c.wrappers);
    EXPECT_EQ(instances, c.instances);
}

const List kMpx = {0, 1, 2, 3};

TEST(Jd1Topology, WrappersAndInstancesOfARegion) {
    // For type 3, group >> 3 picks the instances 3 + k and 7 + k: 13 >> 3 = 1 gives 4 and 8, and
    // 31 >> 3 = 3 gives 6 and 10. Group 40 gives 5, which has no pair, so the call still returns
    // true and sets the wrappers but leaves the instances as they were. Types 7 to 9 append to the
    // instances, as {5, 9} shows for type 7. An unknown type returns false and touches neither
    // list.
    const PlaceCase kCases[] = {
        {{1, 0}, {9, 9}, {9, 9, 9}, true, kMpx, {1, 2}},
        {{2, 14}, {}, {}, true, {4}, {15, 16}},
        {{3, 0}, {}, {}, true, kMpx, {3, 7}},
        {{3, 8}, {}, {}, true, kMpx, {4, 8}},
        {{3, 13}, {}, {}, true, kMpx, {4, 8}},
        {{3, 24}, {}, {}, true, kMpx, {6, 10}},
        {{3, 31}, {}, {}, true, kMpx, {6, 10}},
        {{3, 40}, {7}, {5, 9}, true, kMpx, {5, 9}},
        {{4, 6}, {}, {}, true, kMpx, {11, 12}},
        {{5, 0}, {}, {}, true, {4}, {14}},
        {{6, 10}, {}, {}, true, kMpx, {13}},
        {{7, 2}, {}, {}, true, {6}, range(12)},
        {{7, 2}, {1}, {5, 9}, true, {6}, concat({5, 9}, range(12))},
        {{8, 0}, {}, {}, true, {5}, range(40)},
        {{9, 3}, {}, {}, true, {7}, range(80)},
        {{10, 0}, {1}, {2}, false, {1}, {2}},
        {{kMax, 0}, {}, {3}, false, {}, {3}},
    };
    for (const PlaceCase &c : kCases) {
        checkPlaces(pfm::jd1::getWrapperInstanceByEnclosure, c);
    }
    // Type 0: gfu alone, under wrappers of the implementation's choice; both lists replaced.
    List wrappers{8, 8}, instances{8, 8};
    EXPECT_TRUE(pfm::jd1::getWrapperInstanceByEnclosure({0, 3}, wrappers, instances));
    EXPECT_EQ(instances, List{0});
    EXPECT_FALSE(wrappers.empty());
}

// Every wrapper and instance named for a region of the table has that region's type.
TEST(Jd1Topology, PlacesOfEveryRegionMapBackToItsType) {
    for (unsigned int t = 0; t < 10; ++t) {
        for (unsigned int g = 0; g < pfm::jd1::getGroupCount(t); ++g) {
            std::vector<unsigned int> groups{g};
            if (t == 3) {
                // The table has groups 0 to 7 for type 3, so setting bits 3 and 4 reaches all four
                // instance pairs: group 5 becomes 5, 13, 21 and 29.
                groups = {g, g | 8, g | 16, g | 24};
            }
            for (unsigned int group : groups) {
                List wrappers, instances;
                ASSERT_TRUE(pfm::jd1::getWrapperInstanceByEnclosure({t, group}, wrappers, instances));
                // Without these two checks an empty list would skip the loops below and the test
                // would pass having compared nothing.
                ASSERT_FALSE(wrappers.empty());
                ASSERT_FALSE(instances.empty());
                for (unsigned int w : wrappers) {
                    for (unsigned int i : instances) {
                        // Tries each wrapper with each instance, since the two lists are meant to
                        // be combined freely.
                        EXPECT_EQ(pfm::jd1::getEnclosureType(w, i), t) << t << ", " << group << ": " << w << "/" << i;
                    }
                }
            }
        }
    }
}

TEST(Wb2Topology, EnclosureTypesByInstanceAlone) {
    // Type 5 stands for no type. It appears at the gaps 3, 4, 7 and 8 as well as past the last
    // instance, 10.
    const unsigned int kTypes[] = {4, 3, 3, 5, 5, 0, 0, 5, 5, 2, 1, 5};
    for (unsigned int i = 0; i < std::size(kTypes); ++i) {
        EXPECT_EQ(pfm::wb2::getEnclosureType(i), kTypes[i]) << i;
    }
    EXPECT_EQ(pfm::wb2::getEnclosureType(kMax), 5u);
}

TEST(Wb2Topology, NamesAndCounts) {
    // The empty names stand at the same numbers that have type 5 in the test above.
    const char *kInstances[] = {"texas",   "swift0", "swift1", "",     "",       "mercer0",
                                "mercer1", "",       "",       "davy", "locker", ""};
    for (unsigned int i = 0; i < std::size(kInstances); ++i) {
        EXPECT_EQ(pfm::wb2::getInstanceStr(i), kInstances[i]) << i;
    }
    const char *kWrappers[] = {"spu0", "spu1", "spu2", "spu3", "jones", ""};
    for (unsigned int w = 0; w < std::size(kWrappers); ++w) {
        EXPECT_EQ(pfm::wb2::getWrapperStr(w), kWrappers[w]) << w;
    }
    EXPECT_EQ(pfm::wb2::getWrapperStr(kMax), "");
    // The block table's counts, kept as given: only type 1 matches its regions in the
    // descriptor table (types 0 and 4 hold 6 and 7 groups there).
    const unsigned int kGroups[] = {7, 5, 6, 4, 5, 0};
    for (unsigned int t = 0; t < std::size(kGroups); ++t) {
        EXPECT_EQ(pfm::wb2::getGroupCount(t), kGroups[t]) << t;
    }
}

TEST(Wb2Topology, WrappersAndInstancesOfARegion) {
    // The group plays no part here: (0, 42) gives the same places as (0, 0). Old contents are
    // replaced for the known types, and type 5 returns false with both lists untouched.
    const PlaceCase kCases[] = {
        {{0, 42}, {}, {}, true, kMpx, {5, 6}},
        {{0, 0}, {7, 7, 7}, {7, 7, 7}, true, kMpx, {5, 6}},
        {{1, 0}, {}, {}, true, {4}, {10}},
        {{2, 3}, {}, {}, true, {4}, {9}},
        {{3, 4}, {}, {}, true, kMpx, {1, 2}},
        {{4, 6}, {}, {}, true, kMpx, {0}},
        {{5, 0}, {1, 2}, {3, 4}, false, {1, 2}, {3, 4}},
        {{kMax, 0}, {1}, {}, false, {1}, {}},
    };
    for (const PlaceCase &c : kCases) {
        checkPlaces(pfm::wb2::getWrapperInstanceByEnclosure, c);
    }
}

// Every listed place is named and maps back to the type; every named instance is listed
// under its own type.
TEST(Wb2Topology, PlacesAndNamedInstancesAgree) {
    // One slot for each instance number from 0 to 10, the highest that any type lists; listed[i]
    // below is not bounds-checked, so a higher instance needs a larger vector.
    std::vector<bool> listed(11, false);
    for (unsigned int t = 0; t < 5; ++t) {
        List wrappers, instances;
        // Group 0 is enough, as this chip's places depend on the type alone.
        ASSERT_TRUE(pfm::wb2::getWrapperInstanceByEnclosure({t, 0}, wrappers, instances));
        for (unsigned int w : wrappers) {
            EXPECT_FALSE(pfm::wb2::getWrapperStr(w).empty()) << w;
        }
        for (unsigned int i : instances) {
            EXPECT_EQ(pfm::wb2::getEnclosureType(i), t) << i;
            EXPECT_FALSE(pfm::wb2::getInstanceStr(i).empty()) << i;
            listed[i] = true;
        }
    }
    for (unsigned int i = 0; i < listed.size(); ++i) {
        // Works in both directions: a named instance that no type lists fails, and so does a
        // listed one without a name. Instances 3, 4, 7 and 8 must be neither.
        EXPECT_EQ(listed[i], !pfm::wb2::getInstanceStr(i).empty()) << i;
    }
}

TEST(Jd1sTopology, EnclosureTypes) {
    // Here 7 means no type. Wrappers 5 and 6 give type 6 for any instance, while 7 and 8 give no
    // type even though they have names and instance counts.
    const TypeCase kCases[] = {
        {0, 16, 0}, {3, 0, 2}, {4, 11, 4}, {4, 0, 2}, {0, 17, 7}, {5, 999, 6}, {6, 0, 6},  {7, 0, 7},    {8, 0, 7},
        {9, 0, 7},  {1, 7, 2}, {2, 8, 3},  {3, 9, 3}, {0, 10, 5}, {4, 12, 1},  {4, 15, 1}, {kMax, 0, 7}, {0, kMax, 7},
    };
    for (const TypeCase &c : kCases) {
        EXPECT_EQ(pfm::jd1s::getEnclosureType(c.wrapper, c.instance), c.type) << c.wrapper << ", " << c.instance;
    }
}

TEST(Jd1sTopology, NamesAndCounts) {
    const std::pair<unsigned int, const char *> kInstances[] = {
        {0, "mp0_mpe0"}, {3, "mp0_mpe3"}, {4, "mp1_mpe0"}, {7, "mp1_mpe3"}, {8, "smex0"}, {9, "smex1"},
        {10, "pdsac"},   {11, "dmic"},    {12, "l2pu0"},   {15, "l2pu3"},   {16, "txu"},  {17, ""}};
    for (const auto &[n, name] : kInstances) {
        EXPECT_EQ(pfm::jd1s::getInstanceStr(n), name) << n;
    }
    const char *kWrappers[] = {"mpx0", "mpx1", "mpx2", "mpx3", "dmic", "llc", "hbm", "qzlink", "pcie", ""};
    for (unsigned int w = 0; w < std::size(kWrappers); ++w) {
        EXPECT_EQ(pfm::jd1s::getWrapperStr(w), kWrappers[w]) << w;
    }
    // Wrappers 7 and 8 have counts of 24 and 1 although no enclosure type covers them.
    const unsigned int kMss[] = {0, 0, 0, 0, 0, 128, 128, 24, 1, 0};
    for (unsigned int w = 0; w < std::size(kMss); ++w) {
        EXPECT_EQ(pfm::jd1s::getMssInstanceCount(w), kMss[w]) << w;
    }
    const unsigned int kGroups[] = {6, 14, 6, 7, 4, 7, 7, 0};
    for (unsigned int t = 0; t < std::size(kGroups); ++t) {
        EXPECT_EQ(pfm::jd1s::getGroupCount(t), kGroups[t]) << t;
    }
    EXPECT_EQ(pfm::jd1s::getMssInstanceStr(5, 0), "llc_0");
    EXPECT_EQ(pfm::jd1s::getMssInstanceStr(6, 127), "hbm_127");
    EXPECT_EQ(pfm::jd1s::getMssInstanceStr(7, 23), "qzlink_23");
    // Wrapper 8 has a single instance, yet index 5 is named all the same: the index is not checked
    // against the count.
    EXPECT_EQ(pfm::jd1s::getMssInstanceStr(8, 5), "pcie_5");
    EXPECT_EQ(pfm::jd1s::getMssInstanceStr(9, 3), "_3");
}

TEST(Jd1sTopology, WrappersAndInstancesOfARegion) {
    // Type 2 is the one that splits by group >> 3 on this chip: 8 gives instances 1 and 5, 31
    // gives 3 and 7, and 32 gives 4, which has no pair, so the old instance 5 stays. Type 6 lists
    // wrapper 6 before 5, and that order is compared; its 128 instances are appended after what
    // was there.
    const PlaceCase kCases[] = {
        {{0, 99}, {}, {}, true, kMpx, {16}},
        {{1, 0}, {5}, {5}, true, {4}, {12, 13, 14, 15}},
        {{2, 5}, {}, {}, true, kMpx, {0, 4}},
        {{2, 8}, {}, {}, true, kMpx, {1, 5}},
        {{2, 31}, {}, {}, true, kMpx, {3, 7}},
        {{2, 32}, {9}, {5}, true, kMpx, {5}},
        {{3, 6}, {}, {}, true, kMpx, {8, 9}},
        {{4, 3}, {}, {}, true, {4}, {11}},
        {{5, 0}, {}, {}, true, kMpx, {10}},
        {{6, 0}, {}, {}, true, {6, 5}, range(128)},
        {{6, 4}, {1}, {7}, true, {6, 5}, concat({7}, range(128))},
        {{7, 0}, {1, 2}, {3}, false, {1, 2}, {3}},
        {{kMax, 0}, {}, {}, false, {}, {}},
    };
    for (const PlaceCase &c : kCases) {
        checkPlaces(pfm::jd1s::getWrapperInstanceByEnclosure, c);
    }
}

TEST(Jd1sTopology, PlacesOfEveryRegionMapBackToItsType) {
    for (unsigned int t = 0; t < 7; ++t) {
        // Stays within the table's own groups. Type 2 has six, all below 8, so this loop reaches
        // only instances 0 and 4 of that type; the other pairs are covered by the cases above.
        for (unsigned int g = 0; g < pfm::jd1s::getGroupCount(t); ++g) {
            List wrappers, instances;
            ASSERT_TRUE(pfm::jd1s::getWrapperInstanceByEnclosure({t, g}, wrappers, instances));
            ASSERT_FALSE(wrappers.empty());
            ASSERT_FALSE(instances.empty());
            for (unsigned int w : wrappers) {
                for (unsigned int i : instances) {
                    EXPECT_EQ(pfm::jd1s::getEnclosureType(w, i), t) << t << ", " << g << ": " << w << "/" << i;
                }
            }
        }
    }
}

}  // namespace
