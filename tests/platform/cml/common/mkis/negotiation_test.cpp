// Version rule, state mapping, handle identity and the interface lookup over a
// scripted accessor.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cml/common/mkis/misc_mkis_intf.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::VersionRange;
using namespace qzmp::linux_;

// The table writes the local range before the remote one, while versionStrategy takes the remote
// one first. Each range is a minimum and a maximum.
struct StrategyCase {
    VersionRange local;
    VersionRange remote;
    uint32_t state;
    // Expected to be 0 whenever the state is not 0, so a failed negotiation leaves no usable
    // looking number behind.
    uint32_t version;
    const char *line;  // expected info line, or empty
};

TEST(VersionStrategy, Table) {
    // The agreed version is the smaller of the two maxima: 2-3 against 3-3 gives 3, and 0-5
    // against 5-9 gives 5. A remote maximum below the local minimum is state 5, and a remote
    // minimum above the local maximum is state 4. In the row 2-2 against 3-1 both hold, and 4 is
    // expected, so "too new" is judged first. The last row needs unsigned comparison, since as
    // signed numbers 0xFFFFFFFF would fall below the local minimum of 0.
    const StrategyCase cases[] = {
        {{2, 3}, {3, 3}, 0, 3, ""},
        {{0, 1}, {0, 0}, 0, 0, ""},
        {{0, 5}, {5, 9}, 0, 5, ""},
        {{2, 3}, {1, 1}, 5, 0, "remote too old. local min version is  2  remote mkis max version is  1 "},
        {{0, 1}, {2, 5}, 4, 0, "remote too new. local max version is  1  remote mkis min version is  2 "},
        {{0, 4}, {3, 1}, 0, 1, ""},  // the driver's two bounds are not compared
        {{2, 2}, {3, 1}, 4, 0, "remote too new. local max version is  2  remote mkis min version is  3 "},
        {{0, 0xFFFFFFFF}, {0xFFFFFFFE, 0xFFFFFFFF}, 0, 0xFFFFFFFF, ""},
    };
    for (const auto &c : cases) {
        // Made anew for each case and before the call, so that the counts below cover the lines of
        // this one negotiation.
        qztest::DebugLogCapture log;
        // Swapping the arguments would turn states 4 and 5 into each other: local 2-3 against
        // remote 1-1 is too old, but the reverse is too new.
        const auto r = qzmp::versionStrategy(c.remote, c.local);
        SCOPED_TRACE(std::to_string(c.local.first) + "-" + std::to_string(c.local.second) + " vs " +
                     std::to_string(c.remote.first) + "-" + std::to_string(c.remote.second));
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.value, c.version);
        // Tests the first character, so a row without a log line must give an empty string and not
        // a null pointer. Such a row also requires that nothing was logged.
        if (*c.line) {
            EXPECT_EQ(log.count(c.line), 1u);
        } else {
            EXPECT_EQ(log.size(), 0u);
        }
    }
}

TEST(ToQzmpReturn, Table) {
    // The two sets of states number their outcomes differently, so a state must be mapped and not
    // cast: 3 becomes 6, 4 becomes 3 and 5 becomes 4. Values with no counterpart, here 2, 7 and
    // 0xFFFFFFFF, all fall back to 1.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 6},
                                                   {4, 3}, {5, 4}, {7, 1}, {0xFFFFFFFF, 1}};
    for (auto [in, out] : cases) EXPECT_EQ(qzmp::toQzmpReturn(in), out) << in;
}

TEST(MkisIntf, TypeIdsAreStableAndDistinct) {
    qzmp::MiscMkisIntf<QueryClock> a;
    qzmp::MiscMkisIntf<QueryClock> b;
    qzmp::MiscMkisIntf<QueryPciConfigData> c;
    // Two separate objects are compared, which shows that the id belongs to the interface type and
    // not to the instance.
    EXPECT_EQ(a.typeId(), b.typeId());
    EXPECT_EQ(a.typeId(), a.typeId());
    EXPECT_NE(a.typeId(), c.typeId());
    EXPECT_EQ(c.getIntfName(), QueryPciConfigData);
    // A handle that no lookup has filled carries this version; the failing lookups in GetIntf
    // below expect the same number.
    EXPECT_EQ(c.getVersion(), 0xFFFFFF00u);
}

// A callable holds a small function object in place and a larger one on the
// heap; copies call the same function either way and outlive the original.
TEST(Callable, SmallAndLargeFunctionObjects) {
    using C = qzsdk::Callable<int(int)>;
    const std::vector<int> table{5, 6, 7};
    // The optionals let the test destroy the originals at a chosen point, before the copies are
    // called.
    std::optional<C> small(std::in_place, [k = 3](int x) { return x * k; });
    std::optional<C> large(std::in_place, [table](int x) { return table.at(static_cast<size_t>(x)); });
    const C smallCopy = *small;
    // Copied by assignment onto an empty callable, where smallCopy is copy-constructed, so both
    // ways of copying are exercised.
    C largeCopy;
    largeCopy = *large;
    small.reset();
    large.reset();
    // 7 * 3 is 21, and entry 2 of the table is 7. The large copy must own its own vector, because
    // the one in the original is gone by now.
    EXPECT_EQ(smallCopy(7), 21);
    EXPECT_EQ(largeCopy(2), 7);
    C empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(static_cast<bool>(empty));
    EXPECT_THROW(empty(1), std::bad_function_call);
    empty = smallCopy;
    EXPECT_EQ(empty(2), 6);
}

// Moves between in-place and heap storage leave the target working; a null
// function pointer or an empty std::function makes an empty callable.
TEST(Callable, MovesAndNullTargets) {
    using C = qzsdk::Callable<int(int)>;
    const std::vector<int> table{5, 6, 7};
    C large([table](int x) { return table.at(static_cast<size_t>(x)); });
    C small([](int x) { return x + 1; });
    C moved(std::move(large));
    EXPECT_EQ(moved(1), 6);
    // The target changes from the large function object to the small one here, and back to a large
    // one below, so each assignment must dispose of a target of the other kind. The results 6, 2
    // and 10 tell the three functions apart.
    moved = std::move(small);
    EXPECT_EQ(moved(1), 2);
    C other([table](int x) { return table.at(static_cast<size_t>(x)) * 2; });
    moved = std::move(other);
    EXPECT_EQ(moved(0), 10);
    int (*none)(int) = nullptr;
    // Emptiness has to be found when the target is wrapped; otherwise the callable would look
    // usable and fail only when called.
    EXPECT_TRUE(C(none).empty());
    EXPECT_TRUE(C(std::function<int(int)>()).empty());
    EXPECT_FALSE(C(std::function<int(int)>([](int x) { return x; })).empty());
}

// An accessor whose maps a test fills by operation; every other map is empty.
class ScriptedAccessor final : public MiscKernelAccessorBase {
public:
    qzmp::Sv<int> postInit(MiscMkisProvider &) override { return qzmp::Sv<int>(qzmp::QZMP_OK, 0); }
    void setDevArch(uint32_t a) override { arch = a; }
    uint32_t getDevArch() const override { return arch; }
    qzmp::Sv<MiscIntfList> mkisList(const qzmp::MkisProbe &) override { return {}; }
// Expands once for each entry of the .def file into an override and a public map named after the
// operation with a trailing underscore, such as queryClockImpls_. The override returns a copy of
// the map, so a test must fill it before the first lookup.
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    NAME##Map OP() override { \
        ++calls; \
        return OP##_; \
    } \
    NAME##Map OP##_;
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF
    uint32_t arch = 0;
    // One counter shared by all the map operations, so it tells how many maps were asked for but
    // not which.
    int calls = 0;
};

// A provider over a scripted accessor and list.
class FakeProvider final : public qzmp::MkisProvider<FakeProvider, MiscMkisIntfName> {
public:
    qzmp::MkisSv<int> init() override { return qzmp::MkisSv<int>(qzmp::MKIS_OK, 0); }
    qzmp::MkisSv<int> postInit() override { return qzmp::MkisSv<int>(qzmp::MKIS_OK, 0); }
    qzmp::MkisSv<uint16_t> getMajorVersion() const override { return qzmp::MkisSv<uint16_t>(qzmp::MKIS_OK, 1); }
    qzmp::MkisSv<uint16_t> getMinorVersion() const override { return qzmp::MkisSv<uint16_t>(qzmp::MKIS_OK, 0); }
    qzmp::MkisSv<MiscIntfList> mkisListDefault() const override { return {}; }
    qzmp::MkisSv<VersionRange> getIntfVersionRange(MiscMkisIntfName id) const override {
        auto it = list.find(id);
        // An id missing from the list answers with this state, which is how a test plays a driver
        // that does not offer an interface.
        if (it == list.end()) return qzmp::MkisSv<VersionRange>(qzmp::MKIS_NOT_OFFERED, {0xFFFFFFFF, 0xFFFFFFFF});
        return qzmp::MkisSv<VersionRange>(qzmp::MKIS_OK, it->second);
    }
    qzmp::MkisSv<int> setIntfVersionRange(MiscMkisIntfName id, const VersionRange &r) override {
        list[id] = r;
        return qzmp::MkisSv<int>(qzmp::MKIS_OK, 0);
    }
    // Null until a test sets acc. The provider keeps ownership, so the pointer is good only while
    // acc holds the same accessor.
    MiscKernelAccessorBase *accessor() const { return acc.get(); }

    std::unique_ptr<ScriptedAccessor> acc;
    MiscIntfList list;
};

// Puts both the implementation and the parameter into the answer: base 200 and domain 7 give 207.
qzmp::Sv<uint64_t> clockOf(uint64_t base, const qzmp::QueryClockParam &p) {
    return qzmp::Sv<uint64_t>(qzmp::QZMP_OK, base + p.domain);
}

struct LookupCase {
    const char *what;
    bool accessor;
    // Must be in ascending order, because the test takes the last one as the highest key.
    std::vector<uint32_t> keys;  // versions the accessor offers
    bool emptyCallable;          // the highest key holds an empty callable
    bool listed;
    VersionRange remote;
    uint32_t state;
    uint32_t version;
};

TEST(GetIntf, FailurePathsAndSuccess) {
    // The lowest and highest keys form the local range. Key 1 against a driver at 2-3 is therefore
    // state 4, and keys 2 and 3 against 1-1 are state 5. With keys 1 and 2, a driver at 1-1 gives
    // version 1 and one at 0-7 gives version 2. In the "empty callable" row the ranges agree on
    // version 0, yet the lookup still fails with 3, because there is nothing to call.
    const LookupCase cases[] = {
        {"no accessor", false, {1}, false, true, {1, 1}, 1, 0xFFFFFF00},
        {"empty map", true, {}, false, true, {1, 1}, 3, 0xFFFFFF00},
        {"not listed", true, {1}, false, false, {0, 0}, 3, 0xFFFFFF00},
        {"driver too new", true, {1}, false, true, {2, 3}, 4, 0xFFFFFF00},
        {"driver too old", true, {2, 3}, false, true, {1, 1}, 5, 0xFFFFFF00},
        {"empty callable", true, {0}, true, true, {0, 0}, 3, 0xFFFFFF00},
        {"ok, smaller maximum", true, {1, 2}, false, true, {1, 1}, 0, 1},
        {"ok, local maximum", true, {1, 2}, false, true, {0, 7}, 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeProvider p;
        if (c.accessor) {
            p.acc = std::make_unique<ScriptedAccessor>();
            for (uint32_t k : c.keys) {
                const bool empty = c.emptyCallable && k == c.keys.back();
                // A default-made mapped value is the empty callable. The key is in the map all the
                // same, so it still counts towards the local range.
                p.acc->queryClockImpls_[k] = empty ? QueryClockMap::mapped_type()
                                                   : QueryClockMap::mapped_type([k](const qzmp::QueryClockParam &q) {
                                                         return clockOf(100 * k, q);
                                                     });
            }
        }
        if (c.listed) p.list[QueryClock] = c.remote;
        const auto r = p.getIntf<QueryClock>();
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.value.getVersion(), c.version);
        EXPECT_EQ(r.value.getIntfName(), QueryClock);
        if (c.state == 0) {
            // Stops the test before the call below, which would throw on an empty callable.
            ASSERT_TRUE(r.value.callable());
            const auto v = r.value.callable()(qzmp::QueryClockParam{7});
            // Each implementation adds 100 times its own key, so this shows that the callable
            // belongs to the negotiated version: for version 2 the value is 207.
            EXPECT_EQ(v.value, 100 * c.version + 7);
        } else {
            EXPECT_TRUE(r.value.callable().empty());
        }
    }
}

TEST(GetIntf, NoAccessorFailsEvenForListedIds) {
    FakeProvider p;
    // The id is listed so that the missing accessor is the only reason left for the failure.
    p.list[QueryGpuStatus] = {2, 3};
    EXPECT_EQ(p.getIntf<QueryGpuStatus>().state, qzmp::MKIS_FAILURE);
    EXPECT_EQ(qzmp::toQzmpReturn(p.getIntf<QueryGpuStatus>().state), qzmp::QZMP_FAILURE);
}

TEST(GetIntf, HandleCopyOutlivesTheMapAndTheOriginal) {
    FakeProvider p;
    p.acc = std::make_unique<ScriptedAccessor>();
    p.acc->queryVgpuUtilImpls_[1] =
        QueryVgpuUtilMap::mapped_type([](uint32_t id) { return qzmp::Sv<uint32_t>(qzmp::QZMP_OK, id * 2); });
    p.list[QueryVgpuUtil] = {1, 1};
    // Declared outside the block so that it outlives the lookup result it is copied from.
    std::optional<qzmp::MiscMkisIntf<QueryVgpuUtil>> copy;
    {
        auto r = p.getIntf<QueryVgpuUtil>();
        ASSERT_EQ(r.state, qzmp::MKIS_OK);
        copy = r.value;
    }
    EXPECT_EQ(copy->getVersion(), 1u);
    EXPECT_EQ(copy->callable()(21).value, 42u);
}

// The accessor's map is built once, at the first lookup; the version is
// negotiated afresh on every lookup against the driver's range as it stands.
TEST(GetIntf, MapKeptVersionNegotiatedEachTime) {
    FakeProvider p;
    p.acc = std::make_unique<ScriptedAccessor>();
    for (uint32_t k : {1u, 2u}) {
        p.acc->queryVgpuUtilImpls_[k] =
            QueryVgpuUtilMap::mapped_type([k](uint32_t id) { return qzmp::Sv<uint32_t>(qzmp::QZMP_OK, id + 100 * k); });
    }
    p.list[QueryVgpuUtil] = {1, 2};
    EXPECT_EQ(p.getIntf<QueryVgpuUtil>().value.getVersion(), 2u);
    // Narrows the driver's range between two lookups. The next one must drop from version 2 to 1
    // and return that version's callable, which answers 5 + 100 = 105.
    p.list[QueryVgpuUtil] = {1, 1};
    const auto older = p.getIntf<QueryVgpuUtil>();
    ASSERT_EQ(older.state, qzmp::MKIS_OK);
    EXPECT_EQ(older.value.getVersion(), 1u);
    EXPECT_EQ(older.value.callable()(5).value, 105u);
    p.list.erase(QueryVgpuUtil);
    EXPECT_EQ(p.getIntf<QueryVgpuUtil>().state, qzmp::MKIS_NOT_OFFERED);
    // Three lookups were made, the last of them failing, yet the accessor was asked for its map
    // once.
    EXPECT_EQ(p.acc->calls, 1);
}

// Interned lists: the same entries in the same order share one list while it
// lives; a list that differs in any field, in its order or in its length is a
// list of its own.
TEST(InternedIntfList, SameEntriesShareOneListAndAnyDifferenceMakesAnother) {
    const auto e = [](uint32_t id, uint32_t min, uint32_t max) {
        return MiscIntfEntry{static_cast<MiscMkisIntfName>(id), VersionRange{min, max}};
    };
    const std::vector<MiscIntfEntry> base = {e(0, 0, 1), e(3, 1, 2), e(5, 0, 0)};
    // Kept to the end of the test, so that the lists made below are compared with one that is
    // still alive.
    const auto held = internMiscIntfList(base.data(), base.size());
    ASSERT_EQ(held->size(), 3u);
    EXPECT_EQ(held->at(static_cast<MiscMkisIntfName>(3)), (VersionRange{1, 2}));
    EXPECT_EQ(internMiscIntfList(base.data(), base.size()), held);
    // Each row departs from the base in one respect. The reordered row has the same entries, so
    // order counts as part of a list's identity. The empty row passes a length of 0, for which the
    // data pointer may be null.
    const struct {
        const char *what;
        std::vector<MiscIntfEntry> entries;
    } others[] = {
        {"another id", {e(0, 0, 1), e(4, 1, 2), e(5, 0, 0)}},
        {"another minimum", {e(0, 0, 1), e(3, 0, 2), e(5, 0, 0)}},
        {"another maximum", {e(0, 0, 1), e(3, 1, 2), e(5, 0, 1)}},
        {"another order", {e(3, 1, 2), e(0, 0, 1), e(5, 0, 0)}},
        {"one entry fewer", {e(0, 0, 1), e(3, 1, 2)}},
        {"no entry", {}},
    };
    for (const auto &o : others) {
        const auto list = internMiscIntfList(o.entries.data(), o.entries.size());
        EXPECT_NE(list, held) << o.what;
        EXPECT_EQ(list->size(), o.entries.size()) << o.what;
        // The first list is still held here, so interning the same entries again must find it and
        // not make another.
        EXPECT_EQ(internMiscIntfList(o.entries.data(), o.entries.size()), list) << o.what;
    }
}

}  // namespace
