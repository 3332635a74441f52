/*
 * Reads the identity and link fields out of a configuration-space image. The capability list is
 * searched first; the two link registers found through it are split into width and speed codes,
 * which the bitValueTo functions turn into lanes, generation and rate. A code they don't know is
 * logged and becomes 0, so decoding carries on with the other fields. Nothing is stored between
 * calls.
 */
#include "platform/cml/common/pcie_config_space.h"

#include "sdk/log.h"
#include "sdk/wire_bytes.h"

namespace qzmp {

using qzsdk::getU16;
using qzsdk::getU32;
using qzsdk::getU8;

namespace {

// Standard configuration-space offsets.
constexpr size_t kCfgVendorId = 0x00;
constexpr size_t kCfgDeviceId = 0x02;
constexpr size_t kCfgRevisionId = 0x08;
constexpr size_t kCfgSubsystemVendorId = 0x2C;
constexpr size_t kCfgSubsystemId = 0x2E;
constexpr size_t kCfgCapPointer = 0x34;
constexpr size_t kCfgStandardBytes = 256;
constexpr uint8_t kCapIdPcie = 0x10;
constexpr size_t kPcieLinkCap = 0x0C;     // u32, from the capability
constexpr size_t kPcieLinkStatus = 0x12;  // u16, from the capability
constexpr size_t kPcieCapBytes = 0x14;    // up to and with Link Status
// No more capabilities fit into the standard space, so a list whose next
// pointers run in a circle ends as "not found".
constexpr int kMaxCapSteps = 48;

size_t findPcieCapability(const uint8_t *cfg, size_t bytes) {
    // List pointers are one byte wide, so the walk stays in the first 256 bytes even when the
    // image is longer.
    const size_t end = bytes < kCfgStandardBytes ? bytes : kCfgStandardBytes;
    size_t pos = getU8(cfg, kCfgCapPointer) & 0xFCu;
    // Pointer 0 ends the list. The + 2 keeps both the id and the next pointer inside the image
    // before either is read.
    for (int step = 0; step < kMaxCapSteps && pos != 0 && pos + 2 <= end; ++step) {
        // The first match decides, and the search does not go on after one that is cut off: at
        // 0x40 the registers end at 0x54, so an 80-byte image gives 0.
        if (getU8(cfg, pos) == kCapIdPcie) return pos + kPcieCapBytes <= bytes ? pos : 0;
        pos = getU8(cfg, pos + 1) & 0xFCu;
    }
    return 0;
}

// Link Capabilities and Link Status keep width in bits 4-9 and speed in bits 0-3, so one pair of
// helpers serves both: 0x1043 gives width 4 and speed code 3.
uint32_t linkWidthCode(uint32_t reg) { return (reg >> 4) & 0x3Fu; }
uint32_t linkSpeedCode(uint32_t reg) { return reg & 0x0Fu; }

}  // namespace

int32_t bitValueToWidth(uint32_t code) {
    switch (code) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16: return static_cast<int32_t>(code);
    default: QZ_LOGE << "PcieConfigSpace paser width, not support case: " << code; return 0;
    }
}

// Takes a signed code, so the range test also turns away 0 and negative values.
int32_t bitValueToGen(int32_t code) {
    if (code >= 1 && code <= 7) return code;
    QZ_LOGE << "PcieConfigSpace paser gen bit Value err: " << code;
    return 0;
}

// Code 7 has no rate here, though bitValueToGen accepts it: such a link shows generation 7 with
// speed 0.0.
float bitValueToSpeed(uint32_t code) {
    switch (code) {
    case 1: return 2.5f;
    case 2: return 5.0f;
    case 3: return 8.0f;
    case 4: return 16.0f;
    case 5: return 32.0f;
    case 6: return 64.0f;
    case 7: QZ_LOGE << "PcieConfigSpace paser speed, not support case: " << code; return 0.0f;
    default: QZ_LOGE << "PcieConfigSpace paser speed, paser bit Value err: " << code; return 0.0f;
    }
}

PcieInfo decodePcieConfigSpace(const uint8_t *cfg, size_t bytes) {
    // The maxima first, then the current values (the order of the decoders'
    // log lines).
    uint32_t maxWidth = 0, curWidth = 0, maxGen = 0, curGen = 0;
    float maxSpeed = 0.0f, curSpeed = 0.0f;
    const size_t cap = findPcieCapability(cfg, bytes);
    // Offset 0 holds the vendor id, so 0 can stand for "no capability". The zeros set above then
    // remain and no code is looked up or logged.
    if (cap != 0) {
        const uint32_t linkCap = getU32(cfg, cap + kPcieLinkCap);
        const uint32_t linkStatus = getU16(cfg, cap + kPcieLinkStatus);
        maxWidth = static_cast<uint32_t>(bitValueToWidth(linkWidthCode(linkCap)));
        maxSpeed = bitValueToSpeed(linkSpeedCode(linkCap));
        maxGen = static_cast<uint32_t>(bitValueToGen(static_cast<int32_t>(linkSpeedCode(linkCap))));
        curWidth = static_cast<uint32_t>(bitValueToWidth(linkWidthCode(linkStatus)));
        curSpeed = bitValueToSpeed(linkSpeedCode(linkStatus));
        curGen = static_cast<uint32_t>(bitValueToGen(static_cast<int32_t>(linkSpeedCode(linkStatus))));
    }
    // The ids are read without a look at `bytes`, hence the need for a full header. Link fields
    // are marked ok even when 0, so the state does not show a missing capability or an unknown
    // code; only the zero does.
    return PcieInfo{.vendorId = Sv<uint32_t>::ok(getU16(cfg, kCfgVendorId)),
                    .deviceId = Sv<uint32_t>::ok(getU16(cfg, kCfgDeviceId)),
                    .subsystemVendorId = Sv<uint32_t>::ok(getU16(cfg, kCfgSubsystemVendorId)),
                    .subsystemId = Sv<uint32_t>::ok(getU16(cfg, kCfgSubsystemId)),
                    .revisionId = Sv<uint32_t>::ok(getU8(cfg, kCfgRevisionId)),
                    .maxWidth = Sv<uint32_t>::ok(maxWidth),
                    .curWidth = Sv<uint32_t>::ok(curWidth),
                    .maxGen = Sv<uint32_t>::ok(maxGen),
                    .curGen = Sv<uint32_t>::ok(curGen),
                    .maxSpeed = Sv<float>::ok(maxSpeed),
                    .curSpeed = Sv<float>::ok(curSpeed)};
}

}  // namespace qzmp
