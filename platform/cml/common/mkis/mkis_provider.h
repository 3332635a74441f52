// What the kernel interface providers of the misc and the render node share:
// the interface lookup that negotiates one interface's version and hands out its
// handle, and the version rule.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "platform/cml/common/mkis/mkis_intf.h"
#include "platform/cml/common/state.h"

namespace qzmp {

// (minimum, maximum)
using VersionRange = std::pair<uint32_t, uint32_t>;

// Negotiates a version between the driver's range (remote) and ours (local):
// the smaller maximum, state 4 when the driver is above us, 5 when below.
MkisSv<uint32_t> versionStrategy(const VersionRange &remote, const VersionRange &local);

// The platform state of a kernel-interface state.
QzmpReturn toQzmpReturn(uint32_t e);

// Per interface id of a name enum: Signature (the callable's signature) and
// `versionMap(accessor)`, the accessor's kept map of the operation that serves
// the id.
template <typename Name, Name Id>
struct MkisIntfTraits;

template <typename Name, Name Id>
using MkisIntfOf = MkisIntf<Name, Id, qzsdk::Callable<typename MkisIntfTraits<Name, Id>::Signature>>;

// Base of the node providers.  Derived gives `accessor()` (a pointer to its
// kernel accessor, may be null).
template <typename Derived, typename Name>
class MkisProvider {
public:
    using IntfName = Name;

    virtual MkisSv<int> init() = 0;
    virtual MkisSv<int> postInit() = 0;
    virtual MkisSv<uint16_t> getMajorVersion() const = 0;
    virtual MkisSv<uint16_t> getMinorVersion() const = 0;
    virtual MkisSv<std::unordered_map<Name, VersionRange>> mkisListDefault() const = 0;
    // The driver's range of interface `id`: state 3 with (0xFFFFFFFF, 0xFFFFFFFF)
    // when the list does not hold it.
    virtual MkisSv<VersionRange> getIntfVersionRange(Name id) const {
        const auto it = list_.find(id);
        if (it == list_.end()) return MkisSv<VersionRange>(MKIS_NOT_OFFERED, {0xFFFFFFFFu, 0xFFFFFFFFu});
        return MkisSv<VersionRange>(MKIS_OK, it->second);
    }
    virtual MkisSv<int> setIntfVersionRange(Name id, const VersionRange &range) {
        list_[id] = range;
        return MkisSv<int>(MKIS_OK, 0);
    }
    virtual ~MkisProvider() = default;

    // The handle of interface Id, negotiated afresh against the driver's range
    // (the accessor's own map is built once and kept).  Any failure gives a handle
    // with version 0xFFFFFF00 and an empty callable.  An interface for which the
    // accessor has no implementation (an empty map, or an empty callable at the
    // chosen version) counts as not offered: state 3.
    template <Name Id>
    MkisSv<MkisIntfOf<Name, Id>> getIntf() const {
        using Handle = MkisIntfOf<Name, Id>;
        auto *acc = static_cast<const Derived *>(this)->accessor();
        if (acc == nullptr) return MkisSv<Handle>(MKIS_FAILURE);
        const auto &map = MkisIntfTraits<Name, Id>::versionMap(*acc);
        if (map.empty()) return MkisSv<Handle>(MKIS_NOT_OFFERED);
        const VersionRange local{map.begin()->first, map.rbegin()->first};
        // Through Derived: a final provider's lookup is called directly.
        const auto remote = static_cast<const Derived *>(this)->getIntfVersionRange(Id);
        if (remote.state != MKIS_OK) return MkisSv<Handle>(remote.state);
        const auto chosen = versionStrategy(remote.value, local);
        if (chosen.state != MKIS_OK) return MkisSv<Handle>(chosen.state);
        const auto it = map.find(chosen.value);
        if (it == map.end()) return MkisSv<Handle>(MKIS_FAILURE);
        if (it->second.empty()) return MkisSv<Handle>(MKIS_NOT_OFFERED);
        return MkisSv<Handle>(MKIS_OK, Handle(chosen.value, it->second));
    }

protected:
    MkisProvider() = default;
    MkisProvider(const MkisProvider &) = delete;
    MkisProvider &operator=(const MkisProvider &) = delete;

    // The driver's interfaces and their version ranges.
    std::unordered_map<Name, VersionRange> list_;
};

}  // namespace qzmp
