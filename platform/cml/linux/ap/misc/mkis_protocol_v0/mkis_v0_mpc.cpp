// Protocol-0 requests of MPC partitioning: profiles, configurations, instances,
// the parent, the configuration in force, and the two settings.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/cml/common/mkis/reply_decoders.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"

namespace qzmp::linux_ {

namespace {

// Lists, profile ids of a configuration and instance ids: 32 slots each.
constexpr uint32_t kSlots = 32;

// Profile entry, 50 bytes.
constexpr size_t kProfId = 0;
constexpr size_t kProfName = 2;
constexpr size_t kProfCores = 34;
constexpr size_t kProfMemory = 42;
constexpr size_t kProfBytes = 50;

// Configuration entry, 102 bytes.
constexpr size_t kConfId = 0;
constexpr size_t kConfName = 2;
constexpr size_t kConfCount = 34;
constexpr size_t kConfProfiles = 38;
constexpr size_t kConfBytes = 102;

// Lists: a u32 count, then the entries.
constexpr size_t kMpcListCount = 0;

// Instance list: the list word, a u32 count, the u16 ids.
constexpr size_t kInstWord = 0;

// Configuration ids travel as 16 bits.
constexpr uint32_t kMaxConfId = 0xFFFFu;

}  // namespace

namespace mkis_v0 {
namespace {

// Where a list puts its first entry.
constexpr size_t kMpcListEntries = 4;

MpcProfile decodeProfile(const uint8_t *e) {
    MpcProfile p;
    p.id.set(getU16(e, kProfId));
    p.coreCount.set(getU16(e, kProfCores));
    p.memorySizeMB.set(static_cast<uint32_t>(getU64(e, kProfMemory) >> 20));
    p.name.set(fixedText(e + kProfName, kMpcNameBytes));
    return p;
}

}  // namespace
}  // namespace mkis_v0

Sv<MpcProfile> MiscKernelAccessorV0::doQueryMpcProfileV0() {
    MkiGetMgtMpcProfileV0 req;
    const int r = access(req);
    if (r != 0) return Sv<MpcProfile>(static_cast<QzmpReturn>(r));
    return Sv<MpcProfile>(QZMP_OK, mkis_v0::decodeProfile(req.data()));
}

Sv<MpcProfileList> MiscKernelAccessorV0::doQueryMpcProfileListV0() {
    auto req = std::make_unique<MkiGetMgtMpcProfileListV0>();
    const int r = access(*req);
    if (r != 0) return Sv<MpcProfileList>(static_cast<QzmpReturn>(r));
    const uint8_t *d = req->data();
    const uint32_t n = std::min(getU32(d, kMpcListCount), kSlots);
    MpcProfileList list;
    list.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        list.push_back(mkis_v0::decodeProfile(d + mkis_v0::kMpcListEntries + kProfBytes * i));
    return Sv<MpcProfileList>(QZMP_OK, std::move(list));
}

Sv<MpcConfigurationList> MiscKernelAccessorV0::doQueryMpcConfListV0() {
    auto req = std::make_unique<MkiGetMgtMpcConfListV0>();
    const int r = access(*req);
    if (r != 0) return Sv<MpcConfigurationList>(static_cast<QzmpReturn>(r));
    const uint8_t *d = req->data();
    const uint32_t n = std::min(getU32(d, kMpcListCount), kSlots);
    MpcConfigurationList list;
    list.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = d + mkis_v0::kMpcListEntries + kConfBytes * i;
        const uint32_t m = std::min(getU32(e, kConfCount), kSlots);
        std::vector<uint32_t> ids;
        ids.reserve(m);
        for (uint32_t k = 0; k < m; ++k) ids.push_back(getU16(e, kConfProfiles + 2 * k));
        MpcConfiguration c;
        c.id.set(getU16(e, kConfId));
        c.name.set(fixedText(e + kConfName, kMpcNameBytes));
        c.profileIds.set(std::move(ids));
        list.push_back(std::move(c));
    }
    return Sv<MpcConfigurationList>(QZMP_OK, std::move(list));
}

Sv<MpcInstList> MiscKernelAccessorV0::doQueryMpcInstListV0() {
    constexpr size_t kInstCount = 2;
    constexpr size_t kInstIds = 6;
    MkiGetMgtMpcInstanceListV0 req;
    const int r = access(req);
    if (r != 0) return Sv<MpcInstList>(static_cast<QzmpReturn>(r));
    const uint8_t *d = req.data();
    const uint32_t n = std::min(getU32(d, kInstCount), kSlots);
    std::vector<uint64_t> ids;
    ids.reserve(n);
    for (uint32_t i = 0; i < n; ++i) ids.push_back(getU16(d, kInstIds + 2 * i));
    MpcInstList list;
    list.listHead.set(getU16(d, kInstWord));
    list.instanceIds.set(std::move(ids));
    return Sv<MpcInstList>(QZMP_OK, std::move(list));
}

Sv<uint64_t> MiscKernelAccessorV0::doQueryMpcParentV0() {
    MkiGetMgtMpcParentV0 req;
    const int r = access(req);
    if (r != 0) return Sv<uint64_t>(static_cast<QzmpReturn>(r), 0);
    return Sv<uint64_t>(QZMP_OK, getU16(req.data(), 0));
}

// The value is the record's word also after a failed call.
Sv<uint32_t> MiscKernelAccessorV0::doQueryMpcConfV0() {
    MkiGetMgtMpcConfV0 req;
    const int r = access(req);
    return Sv<uint32_t>(static_cast<QzmpReturn>(r), getU16(req.data(), 0));
}

// An id that does not fit the 16 bits of the request would name another
// configuration: it is refused without a request.
Sv<int32_t> MiscKernelAccessorV0::doSetMpcConfV0(const SetMpcConfParam &param) {
    if (param.configurationId > kMaxConfId) return Sv<int32_t>(QZMP_INVALID_ARGUMENT, 0);
    MkiSetMgtMpcConfV0 req;
    putU16(req.data(), 0, static_cast<uint16_t>(param.configurationId));
    return Sv<int32_t>(static_cast<QzmpReturn>(access(req)), 0);
}

Sv<int32_t> MiscKernelAccessorV0::doSetMpcSwitchV0(const SetMpcSwitchParam &param) {
    MkiSetMgtMpcSwitchV0 req;
    putU8(req.data(), 0, param.mpcMode);
    return Sv<int32_t>(static_cast<QzmpReturn>(access(req)), 0);
}

}  // namespace qzmp::linux_
