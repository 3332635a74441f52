// What the kernel interface providers of the misc and the render node share:
// the interface lookup that negotiates one interface's version and hands out its
// handle, and the version rule.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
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

// Per interface id of a name enum: Signature (the callable's signature),
// kSlot (the id's dense index below MkisNameTraits<Name>::kSlots),
// `versionMap(accessor)`, the accessor's kept map of the operation that serves
// the id, and `sharedTable(accessor)`, the accessor class's shared table of the
// same versions (`shared` false when it has none).
template <typename Name, Name Id>
struct MkisIntfTraits;

// Per name enum: kSlots, the number of interface ids with a handle.
template <typename Name>
struct MkisNameTraits;

template <typename Name, Name Id>
using MkisIntfOf = MkisIntf<Name, Id, qzsdk::Callable<typename MkisIntfTraits<Name, Id>::Signature>>;

// Base of the node providers.  Derived gives `accessor()` (a pointer to its
// kernel accessor, may be null).  A Derived that declares
// `static constexpr bool kKeepsHandles = true` serves the driver's ranges from
// the list below (it does not override getIntfVersionRange), changes its
// accessor only in init and calls dropKeptHandles() there first: the lookup
// then keeps each negotiated handle until the list is loaded again.
template <typename Derived, typename Name>
class MkisProvider {
public:
    using IntfName = Name;
    using IntfList = std::unordered_map<Name, VersionRange>;

    virtual MkisSv<int> init() = 0;
    virtual MkisSv<int> postInit() = 0;
    virtual MkisSv<uint16_t> getMajorVersion() const = 0;
    virtual MkisSv<uint16_t> getMinorVersion() const = 0;
    virtual MkisSv<IntfList> mkisListDefault() const = 0;
    // The driver's range of interface `id`: state 3 with (0xFFFFFFFF, 0xFFFFFFFF)
    // when the list does not hold it.
    virtual MkisSv<VersionRange> getIntfVersionRange(Name id) const {
        if (list_) {
            const auto it = list_->find(id);
            if (it != list_->end()) return MkisSv<VersionRange>(MKIS_OK, it->second);
        }
        return MkisSv<VersionRange>(MKIS_NOT_OFFERED, {0xFFFFFFFFu, 0xFFFFFFFFu});
    }
    // Replaces or adds one range.  Like a list load it must not run while
    // another thread looks an interface up.
    virtual MkisSv<int> setIntfVersionRange(Name id, const VersionRange &range) {
        // The list may be shared with other providers: this one changes its own copy.
        auto changed = list_ ? std::make_shared<IntfList>(*list_) : std::make_shared<IntfList>();
        (*changed)[id] = range;
        loadList(std::move(changed));
        return MkisSv<int>(MKIS_OK, 0);
    }
    virtual ~MkisProvider() = default;

    // The handle of interface Id, negotiated against the driver's range (the
    // accessor's versions are fixed while it lives).  Any failure gives a handle
    // with version 0xFFFFFF00 and an empty callable.  An interface for which the
    // accessor has no implementation (no versions, or an empty callable at the
    // chosen version) counts as not offered: state 3.  A provider that keeps
    // handles negotiates once per list load; a negotiation that logs (the
    // driver too new or too old) runs again on every lookup, so that its line
    // is written each time.
    template <Name Id>
    MkisSv<MkisIntfOf<Name, Id>> getIntf() const {
        if constexpr (keepsHandles()) {
            const Kept &k = kept_[MkisIntfTraits<Name, Id>::kSlot];
            const uint64_t word = k.word.load(std::memory_order_acquire);
            if ((word & kKeptReady) != 0) return fromKept<Id>(word, k);
            return negotiate<Id>(true);
        } else {
            return negotiate<Id>(false);
        }
    }

    // Calls the kept handle of interface Id with `args` where it is kept,
    // without a copy of it, and gives its answer as an R: `onState(state)`
    // when its negotiation failed and `onNone()` when none is kept yet (or the
    // provider keeps none), where the caller looks the handle up as getIntf
    // does.  A kept handle of state 0 always has an implementation behind it.
    template <Name Id, typename R, typename OnState, typename OnNone, typename... A>
    R callKept(OnState &&onState, OnNone &&onNone, A &&...args) const {
        if constexpr (keepsHandles()) {
            using C = typename MkisIntfOf<Name, Id>::CallableType;
            const Kept &k = kept_[MkisIntfTraits<Name, Id>::kSlot];
            const uint64_t word = k.word.load(std::memory_order_acquire);
            if ((word & kKeptReady) == 0) return onNone();
            const auto state = static_cast<MkisError>(static_cast<uint32_t>(word >> 32) & 0xFFu);
            if (state != MKIS_OK) return onState(state);
            const void *self = k.self.load(std::memory_order_relaxed);
            if ((word & kKeptFromMap) != 0) return (*static_cast<const C *>(self))(std::forward<A>(args)...);
            const auto thunk = reinterpret_cast<typename C::Thunk>(k.thunk.load(std::memory_order_relaxed));
            return thunk(&self, std::forward<A>(args)...);
        } else {
            (void)onState;
            ((void)args, ...);
            return onNone();
        }
    }

protected:
    MkisProvider() = default;
    MkisProvider(const MkisProvider &) = delete;
    MkisProvider &operator=(const MkisProvider &) = delete;

    // Puts `list` in place of the driver's list and drops the kept handles.
    void loadList(std::shared_ptr<const IntfList> list) {
        dropKeptHandles();
        list_ = std::move(list);
    }
    void loadList(IntfList list) { loadList(std::make_shared<const IntfList>(std::move(list))); }

    // Forgets every negotiated handle; the next lookups negotiate again.
    void dropKeptHandles() {
        for (Kept &k : kept_) k.word.store(0, std::memory_order_release);
    }

private:
    static constexpr bool keepsHandles() {
        if constexpr (requires { Derived::kKeepsHandles; }) {
            return Derived::kKeepsHandles;
        } else {
            return false;
        }
    }

    // One kept negotiation: `word` holds kKeptReady, kKeptFromMap, the state
    // in bits 32-39 and the version in bits 0-31; `thunk` and `self` the bound
    // callable of a shared table, or `self` the kept map's callable.  Threads
    // that negotiate the same handle at once store the same values.
    struct Kept {
        std::atomic<uint64_t> word{0};
        std::atomic<void (*)()> thunk{nullptr};
        std::atomic<const void *> self{nullptr};
    };
    static constexpr uint64_t kKeptReady = 1ULL << 63;
    static constexpr uint64_t kKeptFromMap = 1ULL << 62;

    template <Name Id>
    MkisSv<MkisIntfOf<Name, Id>> fromKept(uint64_t word, const Kept &k) const {
        using Handle = MkisIntfOf<Name, Id>;
        using C = typename Handle::CallableType;
        const auto state = static_cast<MkisError>(static_cast<uint32_t>(word >> 32) & 0xFFu);
        if (state != MKIS_OK) return MkisSv<Handle>(state);
        const uint32_t version = static_cast<uint32_t>(word);
        const void *self = k.self.load(std::memory_order_relaxed);
        if ((word & kKeptFromMap) != 0) return MkisSv<Handle>(MKIS_OK, Handle(version, *static_cast<const C *>(self)));
        const auto thunk = reinterpret_cast<typename C::Thunk>(k.thunk.load(std::memory_order_relaxed));
        return MkisSv<Handle>(MKIS_OK, Handle(version, C::bound(const_cast<void *>(self), thunk)));
    }

    void keep(unsigned slot, uint32_t state, uint32_t version, bool fromMap, void (*thunk)(), const void *self) const {
        Kept &k = kept_[slot];
        k.thunk.store(thunk, std::memory_order_relaxed);
        k.self.store(self, std::memory_order_relaxed);
        uint64_t word = kKeptReady | (static_cast<uint64_t>(state & 0xFFu) << 32) | version;
        if (fromMap) word |= kKeptFromMap;
        k.word.store(word, std::memory_order_release);
    }

    // The negotiation; with `store` its outcome is kept unless it logged.
    template <Name Id>
    MkisSv<MkisIntfOf<Name, Id>> negotiate(bool store) const {
        using Handle = MkisIntfOf<Name, Id>;
        using C = typename Handle::CallableType;
        constexpr unsigned slot = MkisIntfTraits<Name, Id>::kSlot;
        const auto fail = [&](MkisError state) {
            if (store) keep(slot, state, kMkisNoVersion, false, nullptr, nullptr);
            return MkisSv<Handle>(state);
        };
        auto *acc = static_cast<const Derived *>(this)->accessor();
        if (acc == nullptr) return fail(MKIS_FAILURE);
        const auto table = MkisIntfTraits<Name, Id>::sharedTable(*acc);
        const typename std::remove_cvref_t<decltype(MkisIntfTraits<Name, Id>::versionMap(*acc))> *map = nullptr;
        VersionRange local;
        if (table.shared) {
            if (table.count == 0) return fail(MKIS_NOT_OFFERED);
            local = {table.entries[0].version, table.entries[table.count - 1].version};
        } else {
            map = &MkisIntfTraits<Name, Id>::versionMap(*acc);
            if (map->empty()) return fail(MKIS_NOT_OFFERED);
            local = {map->begin()->first, map->rbegin()->first};
        }
        // Through Derived: a final provider's lookup is called directly.
        const auto remote = static_cast<const Derived *>(this)->getIntfVersionRange(Id);
        if (remote.state != MKIS_OK) return fail(remote.state);
        const auto chosen = versionStrategy(remote.value, local);
        if (chosen.state != MKIS_OK) return MkisSv<Handle>(chosen.state);  // logged: not kept
        if (table.shared) {
            for (size_t i = 0; i < table.count; ++i) {
                if (table.entries[i].version != chosen.value) continue;
                const auto thunk = table.entries[i].thunk;
                if (thunk == nullptr) return fail(MKIS_NOT_OFFERED);
                if (store) keep(slot, MKIS_OK, chosen.value, false, reinterpret_cast<void (*)()>(thunk), table.self);
                return MkisSv<Handle>(MKIS_OK, Handle(chosen.value, C::bound(table.self, thunk)));
            }
            return fail(MKIS_FAILURE);
        }
        const auto it = map->find(chosen.value);
        if (it == map->end()) return fail(MKIS_FAILURE);
        if (it->second.empty()) return fail(MKIS_NOT_OFFERED);
        if (store) keep(slot, MKIS_OK, chosen.value, true, nullptr, &it->second);
        return MkisSv<Handle>(MKIS_OK, Handle(chosen.value, it->second));
    }

    // The driver's interfaces and their version ranges; null: none loaded.
    std::shared_ptr<const IntfList> list_;
    mutable std::array<Kept, MkisNameTraits<Name>::kSlots> kept_;
};

}  // namespace qzmp
