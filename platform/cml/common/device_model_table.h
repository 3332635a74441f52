// Constants every part of the library shares: the device model table and the
// names of the board's firmware components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/cml/common/dev_cuid.h"

namespace qzmp {

struct DeviceModelRow {
    uint32_t deviceId;
    const char *name;
    DevArch arch;
};

// PCI device id -> model name and chip family.  The family of every row is the
// high byte of its device id.  Every name begins with the brand word "QZV" and
// one blank; the jd1 family keeps a generic row under 0x04FF for device ids of
// that family that have no row of their own.
inline constexpr DeviceModelRow kDeviceModelRows[] = {
    {0x0101, "QZV L100", DEV_ARCH_LORM}, {0x0102, "QZV L100S", DEV_ARCH_LORM},
    {0x0105, "QZV L150", DEV_ARCH_LORM}, {0x0106, "QZV L160", DEV_ARCH_LORM},
    {0x0111, "QZV L110", DEV_ARCH_LORM}, {0x0121, "QZV L200", DEV_ARCH_LORM},
    {0x0122, "QZV L210", DEV_ARCH_LORM}, {0x0123, "QZV L220 Duo", DEV_ARCH_LORM},
    {0x0201, "QZV W10", DEV_ARCH_WB1},   {0x0202, "QZV W10S", DEV_ARCH_WB1},
    {0x0203, "QZV W12", DEV_ARCH_WB1},   {0x0204, "QZV W14", DEV_ARCH_WB1},
    {0x0210, "QZV W20", DEV_ARCH_WB1},   {0x0211, "QZV W20S", DEV_ARCH_WB1},
    {0x0220, "QZV W30", DEV_ARCH_WB1},   {0x0301, "QZV A10", DEV_ARCH_WB2},
    {0x0302, "QZV A10S", DEV_ARCH_WB2},  {0x0310, "QZV A20", DEV_ARCH_WB2},
    {0x0320, "QZV A30", DEV_ARCH_WB2},   {0x0330, "QZV A40", DEV_ARCH_WB2},
    {0x0340, "QZV A50", DEV_ARCH_WB2},   {0x0401, "QZV X100", DEV_ARCH_JD1},
    {0x0402, "QZV X100S", DEV_ARCH_JD1}, {0x0403, "QZV X100L", DEV_ARCH_JD1},
    {0x0410, "QZV X200", DEV_ARCH_JD1},  {0x0420, "QZV X300", DEV_ARCH_JD1},
    {0x0430, "QZV X400", DEV_ARCH_JD1},  {0x04FF, "QZV X Series", DEV_ARCH_JD1},
};

inline constexpr size_t kDeviceModelRowCount = sizeof kDeviceModelRows / sizeof kDeviceModelRows[0];

using DeviceModelTable = std::map<uint32_t, std::pair<std::string, DevArch>>;

// The table as an ordered map, built on first use and kept for the life of the
// process.
inline const DeviceModelTable &deviceModelTable() {
    static const DeviceModelTable table = [] {
        DeviceModelTable t;
        for (const auto &row : kDeviceModelRows)
            t.emplace(row.deviceId, std::make_pair(std::string(row.name), row.arch));
        return t;
    }();
    return table;
}

// The model name of an exact device id; null when the table has no such row.
inline const char *findDeviceModelName(uint32_t deviceId) {
    for (const auto &row : kDeviceModelRows)
        if (row.deviceId == deviceId) return row.name;
    return nullptr;
}

// The one product model whose maximum clocks (GPU, memory, video engine) are
// not reported: its two GPUs share one board clock generator, so a per-GPU
// maximum would mislead.
inline constexpr const char kMaxClockUnsupportedModel[] = "QZV L220 Duo";

// Names under which the driver reports the versions of the board's firmware.
inline constexpr const char kFwQzBios[] = "qz-bios";
inline constexpr const char kFwRtos[] = "rtos";
inline constexpr const char kFwVbios[] = "vbios";
inline constexpr const char kFwVar[] = "var";
inline constexpr const char kFwMgbl[] = "mgbl";
inline constexpr const char kFwEntry[] = "entry";
inline constexpr const char kFwErrlog[] = "errlog";
inline constexpr const char kFwQzLink[] = "qz-link";
inline constexpr const char kFwFec[] = "fec";

// Device-kind words.
inline constexpr const char kDeviceKindGpu[] = "GPU";
inline constexpr const char kDeviceKindNic[] = "NIC";

}  // namespace qzmp
