/*
 * Gives the protocol-0 accessor its set-up and one version map per interface. The .def list
 * generates the map methods, and the interface id alone decides in placeholderMap what each map
 * holds.
 */
#include "platform/src/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"

#include <utility>

#include "platform/src/cml/linux/ap/misc/misc_mkis_provider.h"

namespace qzmp::linux_ {

namespace {

// Interfaces 67 to 72 have no protocol-0 implementation (an empty map); the
// link interfaces 17 to 24 know version 0 without one (an empty callable).
template <typename MapT, typename RT>
MapT placeholderMap(uint32_t id) {
    // Id 68 yields a map with no versions, id 20 a version 0 whose callable is empty, and id 25 a
    // version 0 that answers QZMP_NOT_SUPPORTED.
    MapT m;
    if (id >= 67 && id <= 72) return m;
    if (id >= 17 && id <= 24) {
        m.emplace(0, typename MapT::mapped_type());
        return m;
    }
    // The generic lambda takes any arguments, so one body fits the differing signatures of the
    // interfaces.
    m.emplace(0, typename MapT::mapped_type([](auto &&...) { return Sv<RT>(QZMP_NOT_SUPPORTED); }));
    return m;
}

}  // namespace

// Without an io object the accessor uses the host's own.
MiscKernelAccessorV0::MiscKernelAccessorV0(int fd, std::shared_ptr<KernelIo> io)
    : miscFd_(fd), io_(io ? std::move(io) : Host::kernelIo()) {}

Sv<int> MiscKernelAccessorV0::postInit(MiscMkisProvider &provider) {
    // A driver without this interface is no error: the flag just stays false and the result is
    // still OK.
    if (provider.getIntfVersionRange(BoardCfgCap).state == MKIS_OK) useKernelBoardCfg = true;
    return Sv<int>(QZMP_OK, 0);
}

Sv<MiscIntfList> MiscKernelAccessorV0::mkisList(const MkisProbe &) { return Sv<MiscIntfList>(QZMP_NOT_SUPPORTED); }

#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    NAME##Map MiscKernelAccessorV0::OP() { return placeholderMap<NAME##Map, RT>(ID); }
#include "platform/src/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

}  // namespace qzmp::linux_
