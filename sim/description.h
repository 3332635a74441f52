// The driver's description of a GPU (interface 8, version 2) as a simulated
// misc node answers it:
//
//   kernel->gpu(0).handle(8, 2, qzsim::description({.node = 0, .sbdf = sbdf, .uuidSeed = 0x10}));
//
// Byte layout: misc node u16 @0, core count u16 @2, memory bytes u64 @4, role
// u32 @16, MPC capable u32 @20, link capable u32 @24, card node u16 @28, render
// node u16 @30, MPC instance id u16 @32, PCI address u64 @34, ion node u16 @42, UUID 16 bytes @44.
#pragma once

#include <cstdint>

#include "sim/misc/misc_node.h"

namespace qzsim {

struct DescriptionV2 {
    unsigned node = 0;        // misc and card node number; the render node is 128 + node
    uint64_t sbdf = 0;        // PCI address word
    uint8_t uuidSeed = 0x10;  // UUID bytes seed, seed + 1, ...
    uint16_t cores = 32;
    uint64_t memoryBytes = 16ull << 30;
    uint32_t role = 0;  // 0: a whole GPU
    uint16_t mpcInstanceId = 0;
    bool mpcCapable = true;
    bool linkCapable = false;
    uint16_t ionNode = 65535;  // 65535: none
};

inline Handler description(const DescriptionV2 &spec) {
    return [spec](Bytes &d) {
        le::put16(d, 0, static_cast<uint16_t>(spec.node));
        le::put16(d, 2, spec.cores);
        le::put64(d, 4, spec.memoryBytes);
        le::put32(d, 16, spec.role);
        le::put32(d, 20, spec.mpcCapable ? 1 : 0);
        le::put32(d, 24, spec.linkCapable ? 1 : 0);
        le::put16(d, 28, static_cast<uint16_t>(spec.node));
        le::put16(d, 30, static_cast<uint16_t>(128 + spec.node));
        le::put16(d, 32, spec.mpcInstanceId);
        le::put64(d, 34, spec.sbdf);
        le::put16(d, 42, spec.ionNode);
        for (unsigned i = 0; i < 16; ++i) d[44 + i] = static_cast<uint8_t>(spec.uuidSeed + i);
        return 0u;
    };
}

// The protocol-0 description record (MkiGetMgtDevDescV0, 42 bytes), for a
// simulated protocol-0 driver (sim/p0):
//
//   p0.answer(0x802A4DB2, {.fill = qzsim::descriptionV0({.node = 1, .sbdf = sbdf})});
//
// Byte layout: misc node u16 @0, core count u16 @2, memory bytes u64 @10, flags
// u8 @19 (kind bits 0-2, MPC capable bit 3, link capable bit 4), card node u16
// @26, render node u16 @28, MPC instance id u16 @30, PCI address u64 @32, ion
// node u16 @40.  No UUID: the library derives it from the efuse.
struct DescriptionV0 {
    unsigned node = 0;  // misc and card node number; the render node is 128 + node
    uint64_t sbdf = 0;
    uint16_t cores = 32;
    uint64_t memoryBytes = 8ull << 30;
    uint8_t kind = 0;  // 0: a whole GPU, 2: an MPC parent
    uint16_t mpcInstanceId = 0;
    bool mpcCapable = false;
    bool linkCapable = false;
    uint16_t ionNode = 65535;  // 65535: none
};

inline std::function<void(Bytes &)> descriptionV0(const DescriptionV0 &spec) {
    return [spec](Bytes &d) {
        le::put16(d, 0, static_cast<uint16_t>(spec.node));
        le::put16(d, 2, spec.cores);
        le::put64(d, 10, spec.memoryBytes);
        d[19] = static_cast<uint8_t>((spec.kind & 7) | (spec.mpcCapable ? 8 : 0) | (spec.linkCapable ? 16 : 0));
        le::put16(d, 26, static_cast<uint16_t>(spec.node));
        le::put16(d, 28, static_cast<uint16_t>(128 + spec.node));
        le::put16(d, 30, spec.mpcInstanceId);
        le::put64(d, 32, spec.sbdf);
        le::put16(d, 40, spec.ionNode);
    };
}

}  // namespace qzsim
