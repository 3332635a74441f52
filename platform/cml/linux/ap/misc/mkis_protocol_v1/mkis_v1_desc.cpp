// Protocol-1 commands that describe the device as a whole: its description,
// information ROM, firmware versions, name, efuse words and display outputs,
// and the two device resets.
#include <string>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/mkis/reply_decoders.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_log.h"
#include "platform/cml/linux/constants.h"

namespace qzmp::linux_ {

namespace {

// At this role the reply's 16-bit word at byte 32 is taken as the MPC instance id. Role 0 shares
// only the display node paths with it.
constexpr uint32_t kMpcInstanceRole = 2;
constexpr uint16_t kMaxDisplayOutputs = 8;
constexpr size_t kDisplayEntryBytes = 18;
constexpr size_t kEfuseWordCount = 32;

// Firmware parts in the order of the reply's words.
const char *const kFirmwareParts[] = {"rtos", "vbios", "var", "mgbl", "entry", "qz-bios"};

// Compares against the six characters directly, so the result does not depend on the locale, and a
// negative char, which isspace() must not be given, simply fails to match.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A ROM text field: state 6 when it starts with a zero byte, else its text
// without surrounding white space, state 0 even when nothing is left.
Sv<std::string> romText(const uint8_t *p, size_t width) {
    if (p[0] == 0) return Sv<std::string>(QZMP_NOT_SUPPORTED, std::string());
    std::string t = fixedText(p, width);
    // b and e bound the kept text as a half-open range: " AB " gives b = 1, e = 3 and substr(1, 2)
    // = "AB". For all-blank text b meets e at the end, the second loop does not run, and
    // substr(size, 0) is still valid and gives "".
    size_t b = 0, e = t.size();
    while (b < e && isCSpace(t[b])) ++b;
    while (e > b && isCSpace(t[e - 1])) --e;
    return Sv<std::string>(QZMP_OK, t.substr(b, e - b));
}

// Both record versions share the offsets read here; the UUID at byte 44 is read only when the
// caller says that its record has one.
template <typename R>
Sv<DevDesc> decodeDevDesc(R &req, bool withUuid) {
    const uint8_t *d = req.data();
    DevDesc desc;
    if (withUuid) desc.uuid = uuidToString(d + 44);
    desc.sbdf = sbdfToString(getU64(d, 34));
    const uint32_t role = getU32(d, 16);
    if (role == kMpcInstanceRole) desc.mpcInstanceId = getU16(d, 32);
    desc.mpcCapable.set(getU32(d, 20) != 0);
    desc.linkCapable.set(getU32(d, 24) != 0);
    desc.coreCount.set(getU16(d, 2));
    desc.memorySize.set(getU64(d, 4));
    desc.gpuPath.set(DEV_DIR + "/" + DRIVER_NAME + "." + std::to_string(getU16(d, 0)));
    // With other roles both DRI paths stay as DevDesc constructs them. The card and render numbers
    // come from separate reply words; neither is computed from the other.
    if (role == 0 || role == kMpcInstanceRole) {
        desc.primaryPath.set(DEV_DIR + "/" + DRI_DIR + "/" + CARD_PREFIX + std::to_string(getU16(d, 28)));
        desc.renderPath.set(DEV_DIR + "/" + DRI_DIR + "/" + RENDER_PREFIX + std::to_string(getU16(d, 30)));
    }
    // The value kNoIonNode means there is no such node, so ionPath is left unset instead of naming
    // a device that does not exist.
    const uint16_t ion = getU16(d, 42);
    if (ion != kNoIonNode) desc.ionPath.set(DEV_DIR + "/" + ION_NAME + std::to_string(ion));
    return Sv<DevDesc>(QZMP_OK, std::move(desc));
}

}  // namespace

Sv<DevDesc> MiscKernelAccessorV1::doQueryDevDescV1() {
    MciGetMgtDevDescV1 req;
    // Must come before access(), which adds only the protocol version. It also presets the status
    // to 13, which mkisPduStatusToQzmp turns into QZMP_FAILURE, so a reply whose status the driver
    // never wrote does not pass as success.
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query device description, access error is " << static_cast<uint32_t>(ret);
        return Sv<DevDesc>(ret);
    }
    return decodeDevDesc(req, false);
}

Sv<DevDesc> MiscKernelAccessorV1::doQueryDevDescV2() {
    MciGetMgtDevDescV2 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        // Prints the mapped state, not the driver's own status: statuses 1 and 3, for example,
        // give the same number here. When the ioctl itself fails, failedAccess has already logged
        // errno.
        MKIS_V1_LOGE << "failed to query device description, access error is " << static_cast<uint32_t>(ret);
        return Sv<DevDesc>(ret);
    }
    return decodeDevDesc(req, true);
}

Sv<DeviceInfoRom> MiscKernelAccessorV1::doQueryInfoRomV1() {
    MciGetInfoRomV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query info rom, access error is " << static_cast<uint32_t>(ret);
        return Sv<DeviceInfoRom>(ret);
    }
    DeviceInfoRom rom;
    // Each field carries its own state, so a missing serial number does not fail the query or hide
    // the memory vendor.
    rom.serialNumber = romText(req.data(), 64);
    rom.memoryVendor = romText(req.data() + 64, 64);
    return Sv<DeviceInfoRom>(QZMP_OK, std::move(rom));
}

Sv<FwVersionMap> MiscKernelAccessorV1::doQuerySmcFwVersionV1() {
    MciGetSmcFwVerV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query smc firmware version, access error is " << static_cast<uint32_t>(ret);
        return Sv<FwVersionMap>(ret);
    }
    FwVersionMap versions;
    size_t off = 0;
    for (const char *part : kFirmwareParts) {
        const uint32_t v = getU32(req.data(), off);
        // A zero word is kept as "not supported" instead of being dropped, so after a successful
        // query every name in kFirmwareParts has an entry.
        versions[part] = Sv<uint32_t>(v != 0 ? QZMP_OK : QZMP_NOT_SUPPORTED, v);
        off += 4;
    }
    return Sv<FwVersionMap>(QZMP_OK, std::move(versions));
}

Sv<std::string> MiscKernelAccessorV1::doQueryDevNameV0() {
    MciGetDevNameV0 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to get device name, access error is " << static_cast<uint32_t>(ret);
        return Sv<std::string>(ret);
    }
    return Sv<std::string>(QZMP_OK, fixedText(req.data(), 64));
}

Sv<EfuseData> MiscKernelAccessorV1::doQueryEfuseDataV1(const QueryEfuseDataParam &param) {
    MciGetEfuseDataV1 req;
    initCommandFrame(req);
    // The arguments go into the same data bytes that are read back after access(), and
    // initCommandFrame leaves those bytes alone.
    putU32(req.data(), 0, param.startBit);
    putU32(req.data(), 4, param.bitCount);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query efuse data, access error is " << static_cast<uint32_t>(ret);
        return Sv<EfuseData>(ret);
    }
    EfuseData data;
    // Up to DEV_ARCH_LORM the start bit is reported as 0 whatever was asked. devArch is 0 until
    // setDevArch is called, so that call has to come first for the requested start to be reported.
    data.startBit = devArch > DEV_ARCH_LORM ? param.startBit : 0;
    data.bitCount = getU32(req.data(), 4);
    data.words.reserve(kEfuseWordCount);
    // All 32 words are copied, from bytes 24 to 151; bitCount does not shorten the list.
    for (size_t i = 0; i < kEfuseWordCount; ++i) data.words.push_back(getU32(req.data(), 24 + 4 * i));
    return Sv<EfuseData>(QZMP_OK, std::move(data));
}

Sv<DispInterfaceInfoList> MiscKernelAccessorV1::doQueryDisplayInterfaceSpecV1() {
    MciGetDispConfInfoV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query display cap, access error is " << static_cast<uint32_t>(ret);
        return Sv<DispInterfaceInfoList>(ret);
    }
    uint16_t n = getU16(req.data(), 0);
    // Limits the driver's count before it steers the reads: the last entry then starts no later
    // than byte 10 + 18 * 7 = 136.
    if (n > kMaxDisplayOutputs) n = kMaxDisplayOutputs;
    DispInterfaceInfoList list;
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t *e = req.data() + 10 + kDisplayEntryBytes * i;
        const uint32_t code = getU32(e, 0);
        // Empty slots are skipped, so a position in the list is not the output's slot number. This
        // also keeps code - 1 below from wrapping: code 1 becomes enum value 0.
        if (code == 0) continue;
        DispInterfaceInfo info;
        info.type.set(static_cast<DispIntfType>(code - 1));
        info.hActive.set(getU16(e, 4));
        info.vActive.set(getU16(e, 6));
        info.maxPixelClock.set(getU16(e, 8));
        list.push_back(std::move(info));
    }
    return Sv<DispInterfaceInfoList>(QZMP_OK, std::move(list));
}

Sv<int32_t> MiscKernelAccessorV1::doResetDeviceEventMsgsV1() {
    MciResetDeviceEventMsgsV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to reset device event message, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    // The reply's data is not read; success rests on the frame status alone, and the 0 only fills
    // the value.
    return Sv<int32_t>(QZMP_OK, 0);
}

Sv<int32_t> MiscKernelAccessorV1::doResetDeviceV1() {
    MciResetDeviceV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to reset device, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    return Sv<int32_t>(QZMP_OK, 0);
}

}  // namespace qzmp::linux_
