#include "platform/cml/common/mkis/misc_mkis_intf.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace qzmp::linux_ {

const MiscIntfInfo kMiscIntfCatalogue[kMiscIntfCount] = {
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) {ID, #NAME, #OP},
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF
};

namespace {

// The lists that providers hold, by the entries they were loaded from.  An
// entry lives while some provider holds its list; dead ones are dropped when
// a list is added.
struct InternedIntfList {
    std::vector<MiscIntfEntry> entries;
    std::weak_ptr<const MiscIntfList> list;
};

// Destroyed with the library's other statics (an unloaded library leaves
// nothing behind); a list loaded after that, during the process's exit,
// serves its provider alone.
struct IntfListRegistry {
    IntfListRegistry() { alive.store(true, std::memory_order_release); }
    ~IntfListRegistry() { alive.store(false, std::memory_order_release); }
    IntfListRegistry(const IntfListRegistry &) = delete;
    IntfListRegistry &operator=(const IntfListRegistry &) = delete;

    std::mutex mutex;
    std::vector<InternedIntfList> lists;
    static inline std::atomic<bool> alive{false};
};

IntfListRegistry *intfListRegistry() {
    static IntfListRegistry registry;
    return IntfListRegistry::alive.load(std::memory_order_acquire) ? &registry : nullptr;
}

bool sameEntries(const InternedIntfList &interned, const MiscIntfEntry *entries, size_t count) {
    if (interned.entries.size() != count) return false;
    for (size_t i = 0; i < count; ++i)
        if (!(interned.entries[i] == entries[i])) return false;
    return true;
}

}  // namespace

std::shared_ptr<const MiscIntfList> internMiscIntfList(const MiscIntfEntry *entries, size_t count) {
    const auto alone = [&] {
        MiscIntfList list;
        for (size_t i = 0; i < count; ++i) list.emplace(entries[i].id, entries[i].range);
        return std::make_shared<const MiscIntfList>(std::move(list));
    };
    IntfListRegistry *const found = intfListRegistry();
    if (found == nullptr) return alone();
    IntfListRegistry &registry = *found;
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const InternedIntfList &interned : registry.lists) {
        if (!sameEntries(interned, entries, count)) continue;
        if (auto held = interned.list.lock()) return held;
    }
    auto made = alone();
    // Without memory for the registry the list serves its provider alone.
    try {
        std::erase_if(registry.lists, [](const InternedIntfList &l) { return l.list.expired(); });
        registry.lists.push_back({std::vector<MiscIntfEntry>(entries, entries + count), made});
    } catch (const std::bad_alloc &) {
    }
    return made;
}

}  // namespace qzmp::linux_
