// The firmware versions record: parts by name, each once, in name order, the
// first version given for a name kept, and a bounded number of parts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cml/common/mkis/mkis_records.h"

namespace {

using qzmp::FwVersionMap;
using qzmp::Sv;

std::vector<std::string> names(const FwVersionMap &m) {
    std::vector<std::string> out;
    for (const auto &part : m) out.emplace_back(part.first);
    return out;
}

struct OrderCase {
    const char *name;
    std::vector<std::string> given;     // emplaced in this order, version = position
    std::vector<std::string> expected;  // held, in order
    const char *probe;                  // a name and the version it holds
    uint32_t version;
};

TEST(FwVersions, HoldsEachNameOnceInNameOrder) {
    const OrderCase cases[] = {
        {"ascending", {"a", "b", "c"}, {"a", "b", "c"}, "b", 1},
        {"as the driver lists them",
         {"rtos", "vbios", "var", "mgbl", "entry", "qz-bios"},
         {"entry", "mgbl", "qz-bios", "rtos", "var", "vbios"},
         "qz-bios",
         5},
        {"the first of a name is kept", {"pmu", "", "pmu", "rtos", ""}, {"", "pmu", "rtos"}, "pmu", 0},
        {"descending", {"c", "b", "a"}, {"a", "b", "c"}, "a", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FwVersionMap m;
        for (size_t i = 0; i < c.given.size(); ++i) m.emplace(c.given[i], Sv<uint32_t>::ok(static_cast<uint32_t>(i)));
        EXPECT_EQ(names(m), c.expected);
        EXPECT_EQ(m.size(), c.expected.size());
        EXPECT_EQ(m.at(c.probe).value, c.version);
        // Copies and moves hold the same parts, and a copy over a larger
        // record leaves nothing of it.
        FwVersionMap larger;
        for (const char *n : {"z1", "z2", "z3", "z4", "z5", "z6", "z7"}) larger[n].set(9);
        larger = m;
        EXPECT_EQ(names(larger), c.expected);
        const FwVersionMap moved = std::move(larger);
        EXPECT_EQ(names(moved), c.expected);
        EXPECT_EQ(moved.find("z7"), moved.end());
    }
}

TEST(FwVersions, LooksUpAndAddsLikeAMap) {
    FwVersionMap m;
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.find("rtos"), m.end());
    EXPECT_THROW((void)m.at("rtos"), std::out_of_range);
    // A part named but never set is held in state 6.
    EXPECT_EQ(m["rtos"].state, qzmp::QZMP_NOT_SUPPORTED);
    m["rtos"].set(20001);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.find("rtos")->second.value, 20001u);
    EXPECT_FALSE(m.emplace("rtos", Sv<uint32_t>::ok(1)).second);
    EXPECT_EQ(m.at("rtos").value, 20001u);
    EXPECT_EQ(m.find("rto"), m.end());
    EXPECT_EQ(m.find("rtos2"), m.end());
}

TEST(FwVersions, RefusesMorePartsThanItHolds) {
    FwVersionMap m;
    for (size_t i = 0; i < FwVersionMap::kMaxParts; ++i) m.emplace(std::string(1, static_cast<char>('a' + i)), {});
    EXPECT_EQ(m.size(), FwVersionMap::kMaxParts);
    EXPECT_NO_THROW(m.emplace("a", {}));  // held already
    EXPECT_THROW(m.emplace("zz", {}), std::length_error);
    EXPECT_EQ(m.size(), FwVersionMap::kMaxParts);
}

}  // namespace
