// The protocol-0 interface list: pages of 20, progress checks, the
// controller-served interfaces, and the provider that starts on it.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "platform/cml/linux/ap/misc/misc_mkis_provider.h"
#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v0/p0_fixture.h"

namespace {

using namespace qzmp::linux_;
using p0test::P0Fixture;
using qzsim::le::get32;

// Drives the accessor's mkisList against a scripted protocol-0 driver and checks the pages it asks
// for, the merged result and the log. A test first queues driver data, as plain entries or as
// hand-made pages, then opens the accessor and passes a probe with the announced count. The
// accessor asks for pages until it holds that many distinct ids, then adds the controller
// interfaces below that the driver did not list. The last two tests go through the provider, where
// init comes before postInit and the board-configuration flag is settled in the second step.
const std::set<uint32_t> kSmcIds = {51, 52, 53, 54, 55, 56, 57, 60, 61, 62, 63, 64, 65, 66};

class ListTest : public P0Fixture {
protected:
    qzmp::MkisProbe probe(uint32_t count) {
        qzmp::MkisProbe p;
        p.intfCount = count;
        return p;
    }
    // Turns the recorded list requests back into (start index, page size) pairs, read from offsets
    // 0 and 4 of the bytes sent.
    std::vector<std::pair<uint32_t, uint32_t>> pagesAsked() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto &r : p0.requests(qzsim::kP0ListCode)) out.emplace_back(get32(r.sent, 0), get32(r.sent, 4));
        return out;
    }
};

TEST_F(ListTest, NothingAnnouncedGivesTheControllerInterfacesOnly) {
    auto acc = open();
    const auto r = acc->mkisList(probe(0));
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    // With zero ids announced there is nothing to fetch, so not even one list request goes out.
    EXPECT_TRUE(kernel->requests().empty());
    std::set<uint32_t> ids;
    for (const auto &[id, range] : r.value) {
        ids.insert(id);
        EXPECT_EQ(range, (qzmp::VersionRange{0, 0}));
    }
    EXPECT_EQ(ids, kSmcIds);
    EXPECT_EQ(log.count("Fetching mkis list from kmd ! "), 1u);
    EXPECT_EQ(log.count("Got mkis list entries number:  14 "), 1u);
    EXPECT_EQ(log.count("mkis ent: { "), 14u);
    EXPECT_EQ(log.count("mkis ent: {  62 , { 0 ,  0 } } "), 1u);
}

TEST_F(ListTest, TwentyFiveInterfacesInTwoPages) {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    // Ids 2 to 25 make 24 entries and id 57 makes 25. The version is the id modulo 3, so id 7 has
    // to come back at version 1.
    for (uint32_t id = 2; id < 26; ++id) entries.emplace_back(id, id % 3);
    entries.emplace_back(57, 3);  // a controller interface the driver lists itself
    p0.listInterfaces(entries);
    auto acc = open();
    const auto r = acc->mkisList(probe(25));
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(pagesAsked(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 20}, {20, 20}}));
    // Id 57 is already held when the controller ids are added, so 13 of those 14 are new: 25 + 13
    // = 38.
    EXPECT_EQ(r.value.size(), 25u + 13u);
    EXPECT_EQ(r.value.at(static_cast<MiscMkisIntfName>(7)), (qzmp::VersionRange{1, 1}));
    EXPECT_EQ(r.value.at(BoardCfgCap), (qzmp::VersionRange{1, 1}));
    // The driver's version 3 has to survive; adding the controller interfaces must not reset it to
    // 0.
    EXPECT_EQ(r.value.at(QueryDdrCap), (qzmp::VersionRange{3, 3}));
    EXPECT_EQ(r.value.at(QueryClock), (qzmp::VersionRange{0, 0}));
    EXPECT_EQ(log.count("Got mkis list entries number:  38 "), 1u);
}

TEST_F(ListTest, FirstOccurrenceWinsAndTheNextPageStartsAtTheDistinctCount) {
    // Three entries with two distinct ids. One id is still missing, so the next request starts at
    // 2, the ids held, and not at 3, the entries received.
    p0.listPages.push_back({3, {{2, 1}, {2, 2}, {3, 0}}});
    p0.listPages.push_back({1, {{4, 0}}});
    auto acc = open();
    const auto r = acc->mkisList(probe(3));
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(pagesAsked(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 20}, {2, 20}}));
    EXPECT_EQ(r.value.at(QueryGpuStatus), (qzmp::VersionRange{1, 1}));
    EXPECT_EQ(r.value.at(QueryMemUsage), (qzmp::VersionRange{0, 0}));
    EXPECT_EQ(r.value.at(QueryProcMemState), (qzmp::VersionRange{0, 0}));
}

struct BadListCase {
    const char *what;
    std::vector<qzsim::P0ListPage> pages;
    std::string line;
};

TEST_F(ListTest, BadPagesFailTheWholeList) {
    const BadListCase cases[] = {
        {"count above the page", {{21, {{2, 0}}}}, "E mkisList >> mkis list entry number overflow ! "},
        {"only ids already held",
         {{2, {{2, 0}, {3, 0}}}, {2, {{3, 0}, {2, 1}}}},
         "E mkisList >> Dead lock detected !!! "},
        {"an empty page while ids are missing", {{1, {{2, 0}}}, {0, {}}}, "E mkisList >> Dead lock detected !!! "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces any pages left from the case before, so that one case cannot feed the next.
        p0.listPages.assign(c.pages.begin(), c.pages.end());
        auto acc = open();
        // Five ids are announced and no case delivers them. In the second case page two brings ids
        // 3 and 2, both held already; without a progress check the same request would be repeated
        // without end.
        const auto r = acc->mkisList(probe(5));
        EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
        // A failed list is empty: even the controller interfaces are not added.
        EXPECT_TRUE(r.value.empty());
        EXPECT_EQ(errors(), std::vector<std::string>{c.line});
        EXPECT_EQ(log.count("Got mkis list entries number: "), 0u);
    }
}

TEST_F(ListTest, TransportFailureOnALaterPage) {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (uint32_t id = 100; id < 130; ++id) entries.emplace_back(id, 0);
    p0.listInterfaces(entries);
    // The first request is answered normally, the second fails with errno 16. Thirty ids need two
    // pages, so 20 ids have arrived by then and must be dropped.
    p0.next(qzsim::kP0ListCode, {});
    p0.next(qzsim::kP0ListCode, {.ret = -1, .err = 16});
    auto acc = open();
    const auto r = acc->mkisList(probe(30));
    EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
    EXPECT_TRUE(r.value.empty());
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "E access >> access< MkiMkisList > ioctl return error =  -1 , errno =  16 , ioctl:0x "
                            "c1484db1 "}));
}

// A driver that lists more ids than it announced: the list is complete.
TEST_F(ListTest, MoreIdsThanAnnouncedCompleteTheList) {
    p0.listPages.push_back({3, {{2, 0}, {3, 0}, {4, 0}}});
    auto acc = open();
    const auto r = acc->mkisList(probe(2));
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    // The surplus id is kept, hence 3 driver ids and not the 2 announced.
    EXPECT_EQ(r.value.size(), 3u + 14u);
    EXPECT_EQ(pagesAsked().size(), 1u);
}

TEST_F(ListTest, ProviderStartsOnTheProtocolZeroProbe) {
    p0.listInterfaces({{2, 1}, {25, 0}, {19, 0}, {18, 1}});
    MiscMkisProvider p("qzgpu.0");
    ASSERT_EQ(p.init().state, qzmp::MKIS_OK);
    // The cast also checks that init chose the protocol-0 accessor.
    auto *v0 = dynamic_cast<MiscKernelAccessorV0 *>(p.accessor());
    ASSERT_NE(v0, nullptr);
    EXPECT_EQ(p.getIntfVersionRange(QueryGpuStatus).value, (qzmp::VersionRange{1, 1}));
    EXPECT_EQ(p.getIntfVersionRange(QueryEfuseData).value, (qzmp::VersionRange{0, 0}));
    // The list is loaded by now, yet the flag stays off until postInit has run.
    EXPECT_FALSE(v0->boardConfig());
    ASSERT_EQ(p.postInit().state, qzmp::MKIS_OK);
    EXPECT_TRUE(v0->boardConfig());
    // A link interface listed at version 0 is not offered; at version 1 it is.
    const auto state0 = p.getIntf<QueryQzlinkState>();
    EXPECT_EQ(state0.state, qzmp::MKIS_NOT_OFFERED);
    EXPECT_TRUE(state0.value.callable().empty());
    const auto cap1 = p.getIntf<QueryQzlinkCapStatus>();
    ASSERT_EQ(cap1.state, qzmp::MKIS_OK);
    EXPECT_EQ(cap1.value.getVersion(), 1u);
}

TEST_F(ListTest, WithoutTheBoardConfigurationTheFlagStaysOff) {
    p0.listInterfaces({{2, 1}});
    MiscMkisProvider p("qzgpu.0");
    ASSERT_EQ(p.init().state, qzmp::MKIS_OK);
    auto *v0 = dynamic_cast<MiscKernelAccessorV0 *>(p.accessor());
    ASSERT_NE(v0, nullptr);
    // A driver that does not list the board configuration is no error for postInit.
    EXPECT_EQ(p.postInit().state, qzmp::MKIS_OK);
    EXPECT_FALSE(v0->boardConfig());
}

}  // namespace
