// The device description and the information ROM under protocol 0.
#include <string>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/mkis/reply_decoders.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "platform/cml/linux/constants.h"

namespace qzmp::linux_ {

namespace {

// MkiGetMgtDevDescV0
constexpr size_t kDescMiscNode = 0;      // u16
constexpr size_t kDescCores = 2;         // u16
constexpr size_t kDescMemory = 10;       // u64
constexpr size_t kDescFlags = 19;        // u8: kind bits 0-2, MPC bit 3, link bit 4
constexpr size_t kDescCardNode = 26;     // u16
constexpr size_t kDescRenderNode = 28;   // u16
constexpr size_t kDescMpcInstance = 30;  // u16, kind 2 only
constexpr size_t kDescSbdf = 32;         // u64
constexpr size_t kDescIonNode = 40;      // u16, 0xFFFF: none

// MkiGetInfoRomV0: two texts of 64 bytes.
constexpr size_t kRomSerial = 0;
constexpr size_t kRomMemoryVendor = 64;
constexpr size_t kRomText = 64;

// Tells three cases apart: a leading zero byte gives a default Sv without a text, a text of
// nothing but white space gives QZMP_OK with an empty string, and the rest comes back trimmed at
// both ends.
Sv<std::string> romText(const MkiGetInfoRomV0 &rec, size_t off) {
    if (rec.u8(off) == 0) return Sv<std::string>();
    const std::string text = rec.text(off, kRomText);
    const char *ws = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(ws);
    if (first == std::string::npos) return Sv<std::string>(QZMP_OK, std::string());
    // For two spaces, "AB12" and one space, first is 2 and the last match is 5, so 5 - 2 + 1 = 4
    // characters remain.
    return Sv<std::string>(QZMP_OK, text.substr(first, text.find_last_not_of(ws) - first + 1));
}

}  // namespace

Sv<DevDesc> MiscKernelAccessorV0::doQueryDevDescV0() {
    MkiGetMgtDevDescV0 rec;
    const int r = access(rec);
    if (r != 0) return Sv<DevDesc>(static_cast<QzmpReturn>(r));
    DevDesc d;
    d.sbdf = sbdfToString(rec.u64(kDescSbdf));
    const uint8_t flags = rec.u8(kDescFlags);
    const uint8_t kind = flags & 7;
    // The instance field has meaning for kind 2 alone, so other kinds report 0 whatever the record
    // holds.
    d.mpcInstanceId = kind == 2 ? rec.u16(kDescMpcInstance) : 0;
    d.mpcCapable = Sv<bool>(QZMP_OK, (flags & 0x08) != 0);
    d.linkCapable = Sv<bool>(QZMP_OK, (flags & 0x10) != 0);
    d.coreCount = Sv<uint32_t>(QZMP_OK, rec.u16(kDescCores));
    d.memorySize = Sv<uint64_t>(QZMP_OK, rec.u64(kDescMemory));
    d.gpuPath = Sv<std::string>(QZMP_OK, DEV_DIR + "/" + DRIVER_NAME + "." + std::to_string(rec.u16(kDescMiscNode)));
    // The mask tests bits 0 and 2 of the kind, so kinds 0 and 2 get the two DRI paths, while for
    // the others both fields keep their defaults.
    if ((flags & 5) == 0) {
        const std::string dri = DEV_DIR + "/" + DRI_DIR + "/";
        d.primaryPath = Sv<std::string>(QZMP_OK, dri + CARD_PREFIX + std::to_string(rec.u16(kDescCardNode)));
        d.renderPath = Sv<std::string>(QZMP_OK, dri + RENDER_PREFIX + std::to_string(rec.u16(kDescRenderNode)));
    }
    const uint16_t ion = rec.u16(kDescIonNode);
    // Without an ION node the path keeps its default, so no path ending in 65535 is made up.
    if (ion != kNoIonNode) d.ionPath = Sv<std::string>(QZMP_OK, DEV_DIR + "/" + ION_NAME + std::to_string(ion));
    return Sv<DevDesc>(QZMP_OK, std::move(d));
}

Sv<DeviceInfoRom> MiscKernelAccessorV0::doQueryInfoRomV0() {
    MkiGetInfoRomV0 rec;
    const int r = access(rec);
    if (r != 0) {
        // Both texts carry the failure themselves, so a caller that looks at a field and not at
        // the outer state still sees it.
        DeviceInfoRom failed;
        failed.serialNumber = Sv<std::string>(QZMP_FAILURE);
        failed.memoryVendor = Sv<std::string>(QZMP_FAILURE);
        return Sv<DeviceInfoRom>(static_cast<QzmpReturn>(r), std::move(failed));
    }
    DeviceInfoRom rom;
    rom.serialNumber = romText(rec, kRomSerial);
    rom.memoryVendor = romText(rec, kRomMemoryVendor);
    return Sv<DeviceInfoRom>(QZMP_OK, std::move(rom));
}

}  // namespace qzmp::linux_
