// The device model table.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/cml/common/device_model_table.h"

namespace {

TEST(DeviceModelTable, RowsPerFamilyAndTheFamilyRule) {
    const auto &table = qzmp::deviceModelTable();
    EXPECT_EQ(qzmp::kDeviceModelRowCount, 28u);
    EXPECT_EQ(table.size(), 28u);  // unique keys
    unsigned perFamily[5] = {};
    for (const auto &[id, row] : table) {
        EXPECT_EQ(static_cast<uint32_t>(row.second), id >> 8) << std::hex << id;
        EXPECT_GT(row.first.size(), 4u) << row.first;
        EXPECT_EQ(row.first.rfind("QZV ", 0), 0u) << row.first;
        ++perFamily[row.second];
    }
    EXPECT_EQ(perFamily[qzmp::DEV_ARCH_UNKN], 0u);
    EXPECT_EQ(perFamily[qzmp::DEV_ARCH_LORM], 8u);
    EXPECT_EQ(perFamily[qzmp::DEV_ARCH_WB1], 7u);
    EXPECT_EQ(perFamily[qzmp::DEV_ARCH_WB2], 6u);
    EXPECT_EQ(perFamily[qzmp::DEV_ARCH_JD1], 7u);
}

TEST(DeviceModelTable, IdsOtherPartsRelyOn) {
    const auto &table = qzmp::deviceModelTable();
    // Boards named by their efuse codes, the dual-GPU board, the generic jd1 row,
    // and the first id of each family.
    for (uint32_t id : {0x101u, 0x102u, 0x105u, 0x106u, 0x121u, 0x122u, 0x123u, 0x340u, 0x4FFu, 0x201u, 0x301u, 0x401u})
        EXPECT_EQ(table.count(id), 1u) << std::hex << id;
    EXPECT_EQ(table.count(0x412u), 0u);  // named through the generic row
    EXPECT_EQ(qzmp::findDeviceModelName(0x0123), table.at(0x0123).first);
    EXPECT_EQ(qzmp::findDeviceModelName(0x0501), nullptr);
}

}  // namespace
