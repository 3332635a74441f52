// The identity of a platform device and the PCI address and UUID texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/cml/common/state.h"

namespace qzmp {

enum DevType : uint32_t {
    DEV_TYPE_UNKN = 0,
    DEV_TYPE_PHY = 1,   // whole physical GPU
    DEV_TYPE_MPCP = 2,  // MPC parent
    DEV_TYPE_MPCI = 3,  // MPC instance
    DEV_TYPE_MDEV = 4,  // mediated virtual GPU on the host
    DEV_TYPE_GDEV = 5,  // GPU seen from inside a guest
};

// Chip family: the high byte of the PCI device id.
enum DevArch : uint32_t {
    DEV_ARCH_UNKN = 0,
    DEV_ARCH_LORM = 1,
    DEV_ARCH_WB1 = 2,
    DEV_ARCH_WB2 = 3,
    DEV_ARCH_JD1 = 4,
};

struct DevCuid {
    DevType type = DEV_TYPE_UNKN;
    DevArch arch = DEV_ARCH_UNKN;
    uint64_t sbdf = 0;   // packed PCI address
    uint64_t intId = 0;  // misc node number, or the vGPU id of a virtual GPU

    friend bool operator==(const DevCuid &a, const DevCuid &b) {
        return a.type == b.type && a.arch == b.arch && a.sbdf == b.sbdf && a.intId == b.intId;
    }
    friend bool operator!=(const DevCuid &a, const DevCuid &b) { return !(a == b); }
};

uint64_t hashDevCuid(const DevCuid &c);

// domain<<32 | (bus&0xff)<<16 | (device&0xff)<<8 | function
uint64_t makeSbdf(uint32_t domain, uint32_t bus, uint32_t device, uint8_t function);
// Lower-case hexadecimal as sysfs names PCI devices: 0000:01:00.0.
std::string sbdfToString(uint64_t sbdf);
// The inverse of sbdfToString; state 1 for a malformed text.
Sv<uint64_t> parseSbdf(const std::string &text);
// 8-4-4-4-12 lower-case hexadecimal.
std::string uuidToString(const std::array<uint8_t, 16> &bytes);
std::string uuidToString(const uint8_t *bytes16);
// "0000:01:00.0-WB2-PHY-int0", for log messages.
std::string devCuidToString(const DevCuid &c);
// A UUID text read as two 64-bit halves; state 1 for a malformed text.
Sv<std::pair<uint64_t, uint64_t>> parseU64Pair(const std::string &text);

}  // namespace qzmp

template <>
struct std::hash<qzmp::DevCuid> {
    size_t operator()(const qzmp::DevCuid &c) const noexcept { return static_cast<size_t>(qzmp::hashDevCuid(c)); }
};
