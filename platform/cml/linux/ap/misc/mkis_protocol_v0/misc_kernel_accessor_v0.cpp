/*
 * Moves request records to the misc node by ioctl, gathers the driver's interface list page by
 * page, and binds interface versions to the do-functions that serve them. The list goes through
 * the same record transport as the other driver requests and is then topped up with the interfaces
 * the controller serves. The version bindings are generated twice from one .def file, as maps of
 * callables and as constant tables, so a version added there appears in both. postInit sets the
 * flag that later steers the capability queries, so it has to run before them.
 */
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"

#include <cerrno>
#include <sstream>
#include <utility>

#include "platform/cml/linux/ap/misc/misc_mkis_provider.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

std::string toHexString(uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

MiscKernelAccessorV0::MiscKernelAccessorV0(int fd, std::shared_ptr<KernelIo> io)
    : miscFd_(fd), io_(io ? std::move(io) : Host::kernelIo()) {}

Sv<int> MiscKernelAccessorV0::postInit(MiscMkisProvider &provider) {
    // An interface the provider does not report leaves the flag false and is no error: the result
    // is QZMP_OK either way.
    if (provider.getIntfVersionRange(BoardCfgCap).state == MKIS_OK) useKernelBoardCfg = true;
    return Sv<int>(QZMP_OK, 0);
}

// Gives 0 or 1, not the ioctl's own value, because callers cast the result straight to QzmpReturn.
int MiscKernelAccessorV0::access(const char *name, unsigned long code, void *record) {
    if (miscFd_ < 0) {
        QZ_LOGE << "access<" << name << "fd is invalid !";
        return 1;
    }
    const int ret = io_->ioctl(miscFd_, code, record);
    if (ret != 0) {
        // Saved before the log line is built, as calls made while building it may change errno.
        const int err = errno;
        QZ_LOGE << "access<" << name << "> ioctl return error = " << static_cast<int32_t>(ret)
                << ", errno = " << static_cast<int32_t>(err) << ", ioctl:0x" << toHexString(code);
        return 1;
    }
    return 0;
}

void MiscKernelAccessorV0::addDefaultSmcMkisList(MiscIntfList &list) const {
    static const MiscMkisIntfName kSmcServed[] = {
        QueryClock,
        QuerySmcFwVersion,
        QueryFanChnlCount,
        QueryFanSpeed,
        QueryPower,
        QueryTemper,
        QueryDdrCap,
        QueryGpuCap,
        QueryDisplayInterfaceSpec,
        QueryEfuseData,
        QueryMemoryTemperature,
        QueryMemEdc,
        QueryVoltage,
        QueryTemperatureLimitInfo,
    };
    // emplace leaves an id that is already listed alone, so a range reported by the driver wins
    // over (0, 0).
    for (const auto id : kSmcServed) list.emplace(id, VersionRange{0, 0});
}

Sv<MiscIntfList> MiscKernelAccessorV0::mkisList(const MkisProbe &probe) {
    // MkiMkisList: start u32 @0, count u32 @4, 20 entries of 16 bytes from @8,
    // each id u32 @0 and version u32 @4.
    constexpr size_t kListStart = 0;
    constexpr size_t kIntfListCount = 4;
    constexpr size_t kIntfListEntries = 8;
    constexpr size_t kIntfListEntryBytes = 16;
    constexpr uint32_t kListPageEntries = 20;
    static_assert(kIntfListEntries + kListPageEntries * kIntfListEntryBytes == MkiMkisList::kSize);
    QZ_LOGD << "Fetching mkis list from kmd !";
    MiscIntfList list;
    MkiMkisList req;  // zeroed once, not between pages
    const uint32_t announced = probe.intfCount;
    // The number of distinct ids so far is also the start of the next page: with 45 announced, the
    // requests start at 0, 20 and 40. With none announced, no request is sent.
    while (list.size() < announced) {
        const size_t before = list.size();
        req.setU32(kListStart, static_cast<uint32_t>(before));
        // Set again for each page, since the reply puts the number of entries delivered in the
        // same field.
        req.setU32(kIntfListCount, kListPageEntries);
        if (access(req) != 0) return Sv<MiscIntfList>(QZMP_FAILURE);
        const uint32_t count = req.u32(kIntfListCount);
        // Keeps the reads below inside the record: entry 19 starts at 8 + 16 * 19 = 312 and ends
        // at 328, the record's size.
        if (count > kListPageEntries) {
            QZ_LOGE << "mkis list entry number overflow !";
            return Sv<MiscIntfList>(QZMP_FAILURE);
        }
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = kIntfListEntries + kIntfListEntryBytes * i;
            const uint32_t version = req.u32(at + 4);
            list.emplace(static_cast<MiscMkisIntfName>(req.u32(at)), VersionRange{version, version});
        }
        // A page must bring at least one id not seen before.
        if (list.size() <= before) {
            QZ_LOGE << "Dead lock detected !!!";
            return Sv<MiscIntfList>(QZMP_FAILURE);
        }
    }
    // Added after the paging, as these ids would otherwise count towards the announced number and
    // shift the page starts.
    addDefaultSmcMkisList(list);
    QZ_LOGD << "Got mkis list entries number: " << static_cast<uint32_t>(list.size());
    for (const auto &[id, range] : list) {
        QZ_LOGD << "mkis ent: { " << static_cast<int32_t>(id) << ", {" << range.first << ", " << range.second << "} }";
    }
    return Sv<MiscIntfList>(QZMP_OK, std::move(list));
}

// Version maps: each binds the do-function of every version it offers; a
// version without an implementation holds an empty callable.
#define MKIS_V0_VERSION(ID, VER, DOFN) \
    m.emplace(VER, MapT::mapped_type(bindMember<&MiscKernelAccessorV0::DOFN>(this, &MiscKernelAccessorV0::DOFN)));
#define MKIS_V0_NO_IMPL(VER) m.emplace(VER, MapT::mapped_type());
#define MKIS_V0_MAP(OP, ID, VERSIONS) \
    MiscIntfSig<ID>::map MiscKernelAccessorV0::OP() { \
        using MapT = MiscIntfSig<ID>::map; \
        MapT m; \
        VERSIONS \
        return m; \
    }
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/mkis_v0_version_maps.def"
#undef MKIS_V0_MAP
#undef MKIS_V0_NO_IMPL
#undef MKIS_V0_VERSION

// The same versions as shared tables, built at compile time (a sentinel closes
// each table, so that a table without versions is an array too).
#define MKIS_V0_VERSION(ID, VER, DOFN) Entry{VER, &qzsdk::MkisThunk<&MiscKernelAccessorV0::DOFN>::call},
#define MKIS_V0_NO_IMPL(VER) Entry{VER, nullptr},
// The count leaves out the sentinel, so two versions make three entries and a count of 2. The
// entries are static and hold no object, which is why `this` travels beside them.
#define MKIS_V0_MAP(OP, ID, VERSIONS) \
    qzsdk::VersionTable<MiscIntfSig<ID>::type> MiscKernelAccessorV0::OP##Shared() { \
        using Entry = qzsdk::VersionEntry<MiscIntfSig<ID>::type>; \
        static constexpr Entry kEntries[] = {VERSIONS Entry{0, nullptr}}; \
        return {true, kEntries, sizeof kEntries / sizeof kEntries[0] - 1, this}; \
    }
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/mkis_v0_version_maps.def"
#undef MKIS_V0_MAP
#undef MKIS_V0_NO_IMPL
#undef MKIS_V0_VERSION

}  // namespace qzmp::linux_
