#include "platform/cml/common/mkis/misc_mkis_intf.h"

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

struct IntfListRegistry {
    std::mutex mutex;
    std::vector<InternedIntfList> lists;
};

IntfListRegistry &intfListRegistry() {
    // Never destroyed: a provider may load its list during the exit.
    static IntfListRegistry *registry = new IntfListRegistry;
    return *registry;
}

bool sameEntries(const InternedIntfList &interned, const MiscIntfEntry *entries, size_t count) {
    if (interned.entries.size() != count) return false;
    for (size_t i = 0; i < count; ++i)
        if (!(interned.entries[i] == entries[i])) return false;
    return true;
}

}  // namespace

std::shared_ptr<const MiscIntfList> internMiscIntfList(const MiscIntfEntry *entries, size_t count) {
    IntfListRegistry &registry = intfListRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const InternedIntfList &interned : registry.lists) {
        if (!sameEntries(interned, entries, count)) continue;
        if (auto held = interned.list.lock()) return held;
    }
    MiscIntfList list;
    for (size_t i = 0; i < count; ++i) list.emplace(entries[i].id, entries[i].range);
    auto made = std::make_shared<const MiscIntfList>(std::move(list));
    // Without memory for the registry the list serves its provider alone.
    try {
        std::erase_if(registry.lists, [](const InternedIntfList &l) { return l.list.expired(); });
        registry.lists.push_back({std::vector<MiscIntfEntry>(entries, entries + count), made});
    } catch (const std::bad_alloc &) {
    }
    return made;
}

}  // namespace qzmp::linux_
