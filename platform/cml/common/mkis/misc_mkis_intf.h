// The misc kernel interfaces: their ids, signatures and version maps, the probe
// record, and the contract that every misc kernel accessor fulfils.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/cml/common/mkis/mkis_intf.h"
#include "platform/cml/common/mkis/mkis_provider.h"
#include "platform/cml/common/mkis/mkis_records.h"
#include "platform/cml/common/state.h"

namespace qzmp::linux_ {

enum MiscMkisIntfName : uint32_t {
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) NAME = ID,
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF
    // Listed by a driver that serves the board configuration; no handle.
    BoardCfgCap = 25,
};

// Signature of the implementation of each interface: NAME##Sig, and its
// version map NAME##Map.
#define MKIS_SIG_NONE(PT, RT) Sv<RT>()
#define MKIS_SIG_CREF(PT, RT) Sv<RT>(const PT &)
#define MKIS_SIG_VALUE(PT, RT) Sv<RT>(PT)
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    using NAME##Sig = MKIS_SIG_##PK(PT, RT); \
    using NAME##Result = RT; \
    using NAME##Map = std::map<uint32_t, qzsdk::Callable<NAME##Sig>>;
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

// Signature and version map by interface id.
template <uint32_t Id>
struct MiscIntfSig;
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    template <> \
    struct MiscIntfSig<ID> { \
        using type = NAME##Sig; \
        using map = NAME##Map; \
    };
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

using MiscIntfList = std::unordered_map<MiscMkisIntfName, VersionRange>;

// One entry of a driver's interface list as the driver sent it.
struct MiscIntfEntry {
    MiscMkisIntfName id;
    VersionRange range;
    bool operator==(const MiscIntfEntry &) const = default;
};

// The list of `entries` (the first of equal ids counts), shared with every
// provider that loaded the same entries in the same order while it lives: the
// GPUs of one node mostly list the same interfaces.  Thread-safe.
std::shared_ptr<const MiscIntfList> internMiscIntfList(const MiscIntfEntry *entries, size_t count);

// The dense index of each interface id, in the catalogue's order.
namespace misc_slot {
enum : unsigned {
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) NAME,
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF
    kCount
};
}  // namespace misc_slot

// The callable of a version map that calls the do-function `Fn` of `self`.  The
// do-function is a template argument, so the callable holds only the
// accessor's pointer and fits in the callable's own storage (no allocation).
template <auto Fn, typename C, typename R, typename... A>
auto bindMember(C *self, R (C::*)(A...)) {
    return [self](A... a) { return (self->*Fn)(std::forward<A>(a)...); };
}

}  // namespace qzmp::linux_

namespace qzmp {

// The probe record: what the driver said about its protocol.
struct MkisProbe {
    uint16_t currentMajor = 0;
    uint16_t currentMinor = 0;
    uint16_t oldMajor = 0;
    uint16_t oldMinor = 0;
    uint32_t intfCount = 0;
};

}  // namespace qzmp

namespace qzmp::linux_ {

class MiscMkisProvider;

// Implemented by the protocol-1 and the protocol-0 accessor, each constructed
// with the descriptor of the open misc node, which it never closes.
class MiscKernelAccessorBase {
public:
    virtual ~MiscKernelAccessorBase() = default;
    virtual Sv<int> postInit(MiscMkisProvider &provider) = 0;
    virtual void setDevArch(uint32_t arch) = 0;
    virtual uint32_t getDevArch() const = 0;
    // The driver's interface list.
    virtual Sv<MiscIntfList> mkisList(const MkisProbe &probe) = 0;
    // The same list as the provider keeps it, possibly shared with other
    // providers; the same requests and log lines as mkisList.
    virtual Sv<std::shared_ptr<const MiscIntfList>> sharedMkisList(const MkisProbe &probe) {
        auto listed = mkisList(probe);
        if (listed.state != QZMP_OK) return Sv<std::shared_ptr<const MiscIntfList>>(listed.state);
        return Sv<std::shared_ptr<const MiscIntfList>>(QZMP_OK,
                                                       std::make_shared<const MiscIntfList>(std::move(listed.value)));
    }
    // One version map per interface, built afresh on each call.
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) virtual NAME##Map OP() = 0;
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

    // The versions of each interface from the accessor class's shared table,
    // which holds the same versions and do-functions as the map above; an
    // accessor without one answers `shared` false.
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    virtual qzsdk::VersionTable<NAME##Sig> OP##Shared() { return {}; }
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

    // The map the interface lookup reads when the accessor has no shared
    // table: built by the operation above at the interface's first lookup and
    // kept while the accessor lives (its callables point at this accessor and
    // the map never changes).
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    const NAME##Map &kept##NAME##Map() { \
        return keptMaps().kept##NAME##_.get([this] { return OP(); }); \
    }
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

protected:
    MiscKernelAccessorBase() = default;
    MiscKernelAccessorBase(const MiscKernelAccessorBase &) = delete;
    MiscKernelAccessorBase &operator=(const MiscKernelAccessorBase &) = delete;

private:
    // Allocated at the first kept map: an accessor with shared tables never
    // builds one.
    struct KeptMaps {
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) qzsdk::BuiltOnce<NAME##Map> kept##NAME##_;
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF
    };
    KeptMaps &keptMaps() {
        std::call_once(keptOnce_, [this] { kept_ = std::make_unique<KeptMaps>(); });
        return *kept_;
    }
    std::once_flag keptOnce_;
    std::unique_ptr<KeptMaps> kept_;
};

// One row of the catalogue, for code that walks it.
struct MiscIntfInfo {
    uint32_t id;
    const char *name;
    const char *operation;
};
inline constexpr unsigned kMiscIntfCount = 64;
static_assert(misc_slot::kCount == kMiscIntfCount);
extern const MiscIntfInfo kMiscIntfCatalogue[kMiscIntfCount];

}  // namespace qzmp::linux_

namespace qzmp {

template <>
struct MkisNameTraits<linux_::MiscMkisIntfName> {
    static constexpr unsigned kSlots = linux_::misc_slot::kCount;
};

#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    template <> \
    struct MkisIntfTraits<linux_::MiscMkisIntfName, linux_::NAME> { \
        using Signature = linux_::NAME##Sig; \
        static constexpr unsigned kSlot = linux_::misc_slot::NAME; \
        static const linux_::NAME##Map &versionMap(linux_::MiscKernelAccessorBase &a) { return a.kept##NAME##Map(); } \
        static qzsdk::VersionTable<Signature> sharedTable(linux_::MiscKernelAccessorBase &a) { \
            return a.OP##Shared(); \
        } \
    };
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

template <linux_::MiscMkisIntfName Id>
using MiscMkisIntf = MkisIntfOf<linux_::MiscMkisIntfName, Id>;

}  // namespace qzmp
