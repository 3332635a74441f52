// Protocol-1 MPC commands: the profile, configuration and instance lists of
// a GPU, the parent and profile of an instance, the configuration in force,
// and applying a configuration or switching MPC mode.
#include <string>
#include <vector>

#include "platform/cml/common/mkis/reply_decoders.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_log.h"

namespace qzmp::linux_ {

namespace {

// Entry layouts shared by the replies.
constexpr size_t kProfileEntryBytes = 60;
// The size is the id offset plus a full id array: 54 + 32 * 2 = 118. Raising kMaxListCount without
// a matching entry size would let the ids of one entry run into the next.
constexpr size_t kConfEntryBytes = 118;
constexpr uint32_t kMaxListCount = 32;  // entries of a list, ids of a configuration
// The u32 count fills bytes 34 to 37 of an entry. The ids begin only at 54, and the 16 bytes
// between are not decoded.
constexpr size_t kConfProfileCount = 34;
constexpr size_t kConfProfileIds = 54;

// Limits a count from a reply before it sizes a reserve or drives a loop: 40 becomes 32, while 32
// and 0 stay as they are.
uint32_t boundedCount(uint32_t count) { return count > kMaxListCount ? kMaxListCount : count; }

// Expects a pointer to the start of an entry, not of the reply, with 118 readable bytes behind it.
// It does no length check of its own, so the caller's bounded index must keep it inside the list.
MpcConfiguration decodeConfiguration(const uint8_t *e) {
    MpcConfiguration c;
    c.id.set(getU16(e, 0));
    c.name.set(fixedText(e + 2, kMpcNameBytes));
    const uint32_t count = boundedCount(getU32(e, kConfProfileCount));
    std::vector<uint32_t> ids;
    ids.reserve(count);
    // Ids are 2 bytes apart on the wire and widened to 32 bits here; id 5 is read at 54 + 2 * 5 =
    // 64.
    for (uint32_t i = 0; i < count; ++i) ids.push_back(getU16(e, kConfProfileIds + 2 * i));
    c.profileIds.set(std::move(ids));
    return c;
}

}  // namespace

namespace mkis_v1 {
namespace {

// Where a list puts its first entry.
constexpr size_t kMpcListEntries = 20;  // offset of the first entry of a list

// Serves both the profile list and the single-profile query. The list passes the address of an
// entry behind its 20-byte head, the single query the start of the data area.
MpcProfile decodeProfile(const uint8_t *e) {
    MpcProfile p;
    p.id.set(getU16(e, 0));
    p.name.set(fixedText(e + 2, kMpcNameBytes));
    p.coreCount.set(getU16(e, 34));
    // Converts bytes to units of 2^20 and drops the remainder. The shift must come before the
    // cast: 5368709120 gives 5120, whereas casting first would cut the value to 1073741824 and
    // give 1024.
    p.memorySizeMB.set(static_cast<uint32_t>(getU64(e, 36) >> 20));
    return p;
}

}  // namespace
}  // namespace mkis_v1

// On failure the code comes with an empty list, so an empty list alone does not mean that the GPU
// has no profiles; check the return code first.
Sv<MpcProfileList> MiscKernelAccessorV1::doQueryMpcProfListV1() {
    MciGetMgtMpcProfileListV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query mpc profiles list, access error is " << static_cast<uint32_t>(ret);
        return Sv<MpcProfileList>(ret, {});
    }
    const uint8_t *d = req.data();
    const uint32_t count = boundedCount(getU32(d, 0));
    MpcProfileList list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        list.push_back(mkis_v1::decodeProfile(d + mkis_v1::kMpcListEntries + kProfileEntryBytes * i));
    return Sv<MpcProfileList>(QZMP_OK, std::move(list));
}

Sv<MpcConfigurationList> MiscKernelAccessorV1::doQueryMpcConfListV1() {
    MciGetMgtMpcConfListV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query mpc configurations list, access error is " << static_cast<uint32_t>(ret);
        return Sv<MpcConfigurationList>(ret, {});
    }
    const uint8_t *d = req.data();
    // This bounds the number of configurations; decodeConfiguration bounds the ids inside each one
    // separately. Entry 2 starts at 20 + 2 * 118 = 256.
    const uint32_t count = boundedCount(getU32(d, 0));
    MpcConfigurationList list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        list.push_back(decodeConfiguration(d + mkis_v1::kMpcListEntries + kConfEntryBytes * i));
    return Sv<MpcConfigurationList>(QZMP_OK, std::move(list));
}

Sv<MpcInstList> MiscKernelAccessorV1::doQueryMpcInstListV1() {
    // This list has a different head from the other two: a u16 comes first, so the count moves to
    // 2 and the ids to 2 + 4 + 16 = 22. kMpcListEntries must not be used here.
    constexpr size_t kInstCount = 2;
    constexpr size_t kInstIds = 22;
    MciGetMgtMpcInstanceListV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query mpc instances list, access error is " << static_cast<uint32_t>(ret);
        return Sv<MpcInstList>(ret, {});
    }
    const uint8_t *d = req.data();
    const uint32_t count = boundedCount(getU32(d, kInstCount));
    std::vector<uint64_t> ids;
    ids.reserve(count);
    // The ids are bare 16-bit values without an entry structure, widened to 64 bits for the
    // result; id 4 is read at 22 + 8 = 30.
    for (uint32_t i = 0; i < count; ++i) ids.push_back(getU16(d, kInstIds + 2 * i));
    MpcInstList list;
    // Set whatever the count is, so it is filled in even if the id list is empty.
    list.listHead.set(getU16(d, 0));
    list.instanceIds.set(std::move(ids));
    return Sv<MpcInstList>(QZMP_OK, std::move(list));
}

// The parent is a 16-bit value on the wire and is widened on return. On failure the payload is 0,
// which only the return code tells apart from a parent of 0.
Sv<uint64_t> MiscKernelAccessorV1::doQueryMpcParentV1() {
    MciGetMgtMpcParentV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query mpc parent, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint64_t>(ret, 0);
    }
    return Sv<uint64_t>(QZMP_OK, getU16(req.data(), 0));
}

Sv<MpcProfile> MiscKernelAccessorV1::doQueryMpcProfV1() {
    MciGetMgtMpcProfileV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query mpc profiles, access error is " << static_cast<uint32_t>(ret);
        return Sv<MpcProfile>(ret, {});
    }
    // The reply is one profile without a list head, so decoding starts at offset 0 and not at
    // kMpcListEntries.
    return Sv<MpcProfile>(QZMP_OK, mkis_v1::decodeProfile(req.data()));
}

// Returns the configuration id only, not its name or profiles. Being 16 bits wide in the reply, it
// passes the range check of doSetMpcConfV1 when handed back there.
Sv<uint32_t> MiscKernelAccessorV1::doQueryMpcConfV1() {
    MciGetMgtMpcConfV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query mpc configuration, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint32_t>(ret, 0);
    }
    return Sv<uint32_t>(QZMP_OK, getU16(req.data(), 0));
}

Sv<int32_t> MiscKernelAccessorV1::doSetMpcConfV1(const SetMpcConfParam &param) {
    // The wire holds 16 bits: a larger id would apply another configuration.
    if (param.configurationId > 0xFFFFu) {
        MKIS_V1_LOGE << "failed to set mpc configuration, invalid configuration id " << param.configurationId;
        return Sv<int32_t>(QZMP_INVALID_ARGUMENT);
    }
    MciSetMgtMpcConfV1 req;
    initCommandFrame(req);
    // The check above makes this cast lossless; without it, id 65539 would be sent as 3.
    putU16(req.data(), 0, static_cast<uint16_t>(param.configurationId));
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to set mpc configuration, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    return Sv<int32_t>(QZMP_OK, 0);
}

Sv<int32_t> MiscKernelAccessorV1::doSetMpcSwitchV1(const SetMpcSwitchParam &param) {
    MciSetMgtMpcSwitchV1 req;
    initCommandFrame(req);
    // The mode travels as a single byte, so it is written with putU8; a wider write would also
    // touch the bytes behind it.
    putU8(req.data(), 0, param.mpcMode);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to switch mpc mode, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    return Sv<int32_t>(QZMP_OK, 0);
}

}  // namespace qzmp::linux_
