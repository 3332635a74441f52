// The render kernel accessor on the simulated render node: the paged
// interface list, the request frame, the core table and the
// video-engine queries in both record forms, with their wire fields.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/render/render_kernel_accessor.h"
#include "sim/render/render_node.h"
#include "tests/support/log_capture.h"

namespace {

using namespace qzmp;
using namespace qzmp::linux_;
using qzsim::RenderEntry;
using qzsim::RenderFault;

// An owner id with this top byte belongs to a virtual GPU and carries that GPU's id in the low
// bits, so 0xFF000005 is owned by virtual GPU 5.
constexpr uint32_t kVgpuOwner = 0xFF000000u;

class RenderAccessor : public ::testing::Test {
protected:
    // The accessor starts without a list or a core table. A test that needs them calls list()
    // first and then postInit(), because the list decides where the core table comes from.
    std::unique_ptr<RenderKernelAccessor> make(uint32_t arch = DEV_ARCH_WB2, uint32_t vgpuId = 0) {
        const int fd = kernel->open("/dev/dri/renderD128", O_RDWR);
        return std::make_unique<RenderKernelAccessor>(fd, vgpuId, arch, kernel);
    }
    // The announced count is passed separately from gpu.entries, so a test can make the probe's
    // promise and the driver's list disagree.
    Sv<RenderIntfList> list(RenderKernelAccessor &a, uint32_t announced) {
        MkisProbe probe;
        probe.intfCount = announced;
        return a.mkisList(probe);
    }
    // An accessor whose list gives every video interface at `version`, with
    // its core table loaded.
    std::unique_ptr<RenderKernelAccessor> ready(uint32_t version, uint32_t vgpuId = 0) {
        // One id-zero marker covers the five video interfaces, hence the announced count of 1
        // below. Set gpu.cores before calling ready(), since postInit() reads the core table here.
        gpu.entries = {{0, version}};
        auto a = make(DEV_ARCH_WB2, vgpuId);
        // These must stay EXPECT checks: the ASSERT forms return without a value and do not
        // compile in a function that returns a pointer.
        EXPECT_EQ(list(*a, 1).state, QZMP_OK);
        EXPECT_EQ(a->postInit().state, QZMP_OK);
        // Loading the list and the core table has already sent requests. Clearing both logs lets
        // tests count from zero and index their own first request as 0.
        kernel->clearLog();
        log.clear();
        return a;
    }
    // The ids run upwards from `first`, each at version 1: distinct(1, 3) gives ids 1, 2 and 3.
    // Distinct ids matter because repeated ones do not add to the entries held.
    static std::vector<RenderEntry> distinct(uint32_t first, uint32_t n) {
        std::vector<RenderEntry> out;
        for (uint32_t i = 0; i < n; ++i) out.push_back({first + i, 1});
        return out;
    }

    std::shared_ptr<qzsim::RenderNodeKernel> kernel = std::make_shared<qzsim::RenderNodeKernel>();
    // This reference is bound through `kernel`, so it has to be declared after it.
    qzsim::RenderGpu &gpu = kernel->render(128);
    qztest::LogCapture log;
};

TEST_F(RenderAccessor, TheListIsPagedByTheEntriesHeld) {
    // With room for 20 entries in a page, 45 entries take three requests that bring 20, 20 and 5.
    gpu.entries = distinct(1, 45);
    auto a = make();
    const auto got = list(*a, 45);
    ASSERT_EQ(got.state, QZMP_OK);
    EXPECT_EQ(got.value.size(), 45u);
    const auto pages = kernel->requests(qzsim::kRenderListCode);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The first word is the number of entries already held (0, 20, 40). The second is the
        // page's room, which stays 20 even when only 5 entries are left.
        EXPECT_EQ(qzsim::le::get32(pages[i].sent, 0), 20 * i);
        EXPECT_EQ(qzsim::le::get32(pages[i].sent, 4), 20u);
    }
    EXPECT_EQ(log.count("Got mkis list entries number:  45 "), 1u);
    EXPECT_EQ(log.count("mkis ent: {  7 ,  { 1 ,  1 } } "), 1u);
}

TEST_F(RenderAccessor, AListWithoutProgressOrWithTooManyEntriesFails) {
    struct Case {
        const char *what;
        uint32_t announced;
        std::vector<std::vector<RenderEntry>> pages;
        // When set, this replaces the entry count in the reply, so the count can contradict the
        // page.
        std::optional<uint32_t> count;
        bool ok;
        const char *line;
    };
    // With 4 announced, a page of ids 1 and 2 is accepted once; the repeat adds nothing, so the
    // load stops at 2 instead of asking forever. Five entries against 3 announced overshoot and
    // end with the same message. A count of 21 is one more than a page can hold.
    const Case cases[] = {
        {"the same entries on every page", 3, {distinct(1, 3)}, {}, true, ""},
        {"no progress", 4, {distinct(1, 2)}, {}, false, "Dead lock detected !!!"},
        {"more than announced", 3, {distinct(1, 5)}, {}, false, "Dead lock detected !!!"},
        {"count above the page", 3, {distinct(1, 3)}, 21u, false, "mkis list entry number overflow !"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        gpu.pages = c.pages;
        gpu.pageCount = c.count;
        // A new accessor for each case keeps entries held from the previous case out of the
        // progress check.
        auto a = make();
        const auto got = list(*a, c.announced);
        EXPECT_EQ(got.state, c.ok ? QZMP_OK : QZMP_FAILURE);
        // A failed load hands back an empty list, even if some entries had already arrived.
        EXPECT_EQ(got.value.size(), c.ok ? c.announced : 0u);
        if (!c.ok) {
            EXPECT_EQ(log.count(c.line), 1u);
        }
    }
}

TEST_F(RenderAccessor, TheIdZeroMarkerStandsForTheUnlistedVideoInterfaces) {
    // The marker gives version 2 to the interfaces without an entry of their own, while the
    // explicit entry keeps the session states at 3. Both become ranges whose two ends are equal.
    gpu.entries = {{0, 2}, {GetVpuSsStates, 3}};
    auto a = make();
    const auto got = list(*a, 2);
    ASSERT_EQ(got.state, QZMP_OK);
    const RenderIntfList expected = {{GetVpuUtil, {2, 2}},
                                     {GetVpuSsMetrics, {2, 2}},
                                     {GetVpuSsStates, {3, 3}},
                                     {GetVpuClock, {2, 2}},
                                     {GetVpuSpec, {2, 2}}};
    EXPECT_EQ(got.value, expected);
    // The core table's version is taken from the marker while the list is loaded; postInit() has
    // not run yet.
    EXPECT_EQ(a->getSpecVersion(), 2u);

    // Without the marker the core table's version stays 0.
    gpu.entries = {{GetVpuSpec, 2}};
    auto b = make();
    ASSERT_EQ(list(*b, 1).state, QZMP_OK);
    // An explicit GetVpuSpec entry at version 2 does not set it. Zero makes postInit() look for a
    // table built in for the chip.
    EXPECT_EQ(b->getSpecVersion(), 0u);
}

TEST_F(RenderAccessor, AFailedRequestNamesItsTagAndRequest) {
    auto a = ready(2);
    // An entry in `faults` stays in force for later requests with this code, which is why the
    // utilisation and the specification query below both fail. `nextFaults` is used up one entry
    // per request.
    gpu.faults[qzsim::kRenderInfoDescCode] = RenderFault{.ret = -1, .err = EINVAL};
    const auto util = a->getVpuUtilV2();
    EXPECT_EQ(util.state, QZMP_FAILURE);
    EXPECT_TRUE(util.value.empty());
    EXPECT_EQ(log.count("access< N4qzmp6linux_15RkiGetVpuInfoV2E > ioctl return error =  -1 , errno =  22 , "
                        "ioctl:0x c028648a "),
              1u);
    EXPECT_EQ(log.count(":getVpuUtilV2 >> failed to query vpu core utilization, access error is  1 "), 1u);
    log.clear();
    EXPECT_EQ(a->getVpuSpecV2().state, QZMP_FAILURE);
    EXPECT_EQ(log.count(":getVpuSpecV2 >> failed to query vpu specification, access error is  1 "), 1u);

    // A positive result fails too; the version-1 record logs only the request.
    log.clear();
    // Version 1 queries use the record code, so the fault still set on the descriptor code does
    // not touch this call.
    gpu.faults[qzsim::kRenderInfoCode] = RenderFault{.ret = 1};
    EXPECT_EQ(a->getVpuClockV1().state, QZMP_FAILURE);
    EXPECT_EQ(log.count("access< N4qzmp6linux_15RkiGetVpuInfoV1E > ioctl return error =  1 , errno = "), 1u);
    EXPECT_EQ(log.size(), 1u);

    // A closed node sends nothing.
    RenderKernelAccessor closed(-1, 0, DEV_ARCH_WB2, kernel);
    // Without this the requests sent above would still be recorded, and the empty check below
    // could not show that the invalid descriptor is caught before the kernel is called.
    kernel->clearLog();
    EXPECT_EQ(closed.getVpuSpecV1().state, QZMP_FAILURE);
    EXPECT_EQ(log.count("access< N4qzmp6linux_15RkiGetVpuInfoV1E fd is invalid ! "), 1u);
    EXPECT_TRUE(kernel->requests().empty());
}

TEST_F(RenderAccessor, TheCoreTableFixesTheCoreCount) {
    struct Case {
        const char *what;
        uint32_t arch;
        uint32_t marker;  // 0: no marker
        bool ok;
        std::vector<uint32_t> maxClocks;
        const char *line;
    };
    // The clocks 1234 and 700 occur in neither built-in table, so the values read back show which
    // source was used.
    gpu.cores = {{.type = 1, .threads = 2, .maxInstances = 70, .maxClock = 1234},
                 {.type = 0, .threads = 3, .maxInstances = 16, .maxClock = 700}};
    const Case cases[] = {
        {"lorm built in", DEV_ARCH_LORM, 0, true, {850, 850, 850}, ""},
        {"wb1 built in", DEV_ARCH_WB1, 0, true, {1100, 770, 770, 1300, 1300, 1300}, ""},
        {"wb2 has none built in", DEV_ARCH_WB2, 0, false, {}, ": unsupported arch  3 "},
        {"record form", DEV_ARCH_WB2, 1, true, {1234, 700}, ""},
        {"descriptor form", DEV_ARCH_WB2, 2, true, {1234, 700}, ""},
        {"unknown version",
         DEV_ARCH_WB2,
         3,
         false,
         {},
         "RenderKernelAccessor::postInit(): unsupported vpu spec interface version:  3 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        gpu.entries.clear();
        // Marker 0 leaves the list empty, with a count of 0 announced. The core table's version is
        // then 0 and postInit() chooses by chip: DEV_ARCH_LORM and DEV_ARCH_WB1 have a table,
        // DEV_ARCH_WB2 does not.
        if (c.marker != 0) gpu.entries = {{0, c.marker}};
        auto a = make(c.arch);
        ASSERT_EQ(list(*a, static_cast<uint32_t>(gpu.entries.size())).state, QZMP_OK);
        EXPECT_EQ(a->postInit().state, c.ok ? QZMP_OK : QZMP_FAILURE);
        // This is checked for failing cases too: their expected clocks are empty, so a failed
        // postInit() has to leave the core count at 0.
        ASSERT_EQ(a->getCoreCount(), c.maxClocks.size());
        if (*c.line != '\0') {
            EXPECT_EQ(log.count(c.line), 1u);
        }
        if (!c.ok) continue;
        // The getter follows the source of the table: V0 for the built-in one, V1 for the record
        // form and V2 for the descriptor form.
        const auto spec = c.marker == 0 ? a->getVpuSpecV0() : c.marker == 1 ? a->getVpuSpecV1() : a->getVpuSpecV2();
        std::vector<uint32_t> maxClocks;
        for (const auto &core : spec.value) maxClocks.push_back(core.maxClock.value);
        EXPECT_EQ(maxClocks, c.maxClocks);
    }

    // The fields of one entry, and the reply's own number of cores.
    auto a = ready(2);
    const auto spec = a->getVpuSpecV2();
    ASSERT_EQ(spec.state, QZMP_OK);
    ASSERT_EQ(spec.value.size(), 2u);
    EXPECT_EQ(spec.value[0].type.value, VPU_CORE_ENCODER);
    EXPECT_EQ(spec.value[0].threadCount.value, 2u);
    EXPECT_EQ(spec.value[0].maxInstanceCount.value, 70u);
    EXPECT_EQ(spec.value[0].maxClock.value, 1234u);
    // The field is the core's maximum instance count, here 16 for the second core. An index equal
    // to the core count throws instead of returning a default.
    EXPECT_EQ(a->getCoreField(1), 16u);
    EXPECT_THROW(a->getCoreField(2), std::out_of_range);
    // The reply now claims no cores although the loaded table has two. The result follows the
    // reply, and an empty answer is still a success. The V1 form can be called here although the
    // list announced version 2.
    gpu.specCount = 0;
    EXPECT_EQ(a->getVpuSpecV1().value.size(), 0u);
    EXPECT_EQ(a->getVpuSpecV1().state, QZMP_OK);
}

TEST_F(RenderAccessor, AnEngineWithoutCoresAnswersEmptyLists) {
    auto a = ready(2);
    // gpu.cores was left empty. A driver table without entries is accepted by postInit(),
    // otherwise ready() would have reported a failure.
    EXPECT_EQ(a->getCoreCount(), 0u);
    const auto util = a->getVpuUtilV2();
    EXPECT_EQ(util.state, QZMP_OK);
    EXPECT_TRUE(util.value.empty());
    EXPECT_EQ(kernel->requests().size(), 1u);  // asked all the same
    const auto states = a->getVpuSsStatesV3();
    EXPECT_EQ(states.state, QZMP_OK);
    EXPECT_TRUE(states.value.empty());
    EXPECT_EQ(kernel->requests().size(), 1u);  // one request per core: none
}

TEST_F(RenderAccessor, UtilisationAndClocksPerCore) {
    // Utilisation arrives in tenths of a percent: 5 becomes 0.5 and 1000 becomes 100. The largest
    // word is not clamped; 4294967295 / 10 is 429496729.5, and the nearest float is 429496736.
    gpu.cores = {{.utilTenths = 0, .clock = 100},
                 {.utilTenths = 5, .clock = 200},
                 {.utilTenths = 1000, .clock = 300},
                 {.utilTenths = 0xFFFFFFFFu, .clock = 0xFFFFFFFFu}};
    for (const uint32_t version : {0u, 1u, 2u}) {
        SCOPED_TRACE(version);
        // Core table version 0 means the built-in table, which DEV_ARCH_WB2 lacks. The V0 getters
        // therefore run on a table loaded at version 1.
        auto a = ready(version == 0 ? 1 : version);
        using Util = Sv<VpuUtilResult> (RenderKernelAccessor::*)();
        using Clock = Sv<VpuClockResult> (RenderKernelAccessor::*)();
        const Util utils[] = {&RenderKernelAccessor::getVpuUtilV0, &RenderKernelAccessor::getVpuUtilV1,
                              &RenderKernelAccessor::getVpuUtilV2};
        const Clock clocks[] = {&RenderKernelAccessor::getVpuClockV0, &RenderKernelAccessor::getVpuClockV1,
                                &RenderKernelAccessor::getVpuClockV2};
        const auto util = ((*a).*utils[version])();
        ASSERT_EQ(util.state, QZMP_OK);
        ASSERT_EQ(util.value.size(), 4u);
        const float expected[] = {0.0f, 0.5f, 100.0f, 429496736.0f};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(util.value[i].state, QZMP_OK);
            EXPECT_FLOAT_EQ(util.value[i].value, expected[i]);
        }
        const auto clock = ((*a).*clocks[version])();
        ASSERT_EQ(clock.state, QZMP_OK);
        ASSERT_EQ(clock.value.size(), 4u);
        EXPECT_EQ(clock.value[2].value, 300u);
        EXPECT_EQ(clock.value[3].value, 0xFFFFFFFFu);

        // ready() cleared the request log, so index 0 is the utilisation query and index 1 the
        // clock query.
        const auto sent = kernel->requests();
        ASSERT_EQ(sent.size(), 2u);
        // Versions 0 and 1 share the record request; version 2 sends a descriptor.
        EXPECT_EQ(sent[0].code, version == 2 ? qzsim::kRenderInfoDescCode : qzsim::kRenderInfoCode);
        EXPECT_EQ(sent[0].infoType(), 0u);
        EXPECT_EQ(sent[1].infoType(), 3u);
        if (version == 2) {
            EXPECT_EQ(qzsim::le::get32(sent[0].sent, 8), 64u);  // buffer capacity
            EXPECT_EQ(qzsim::le::get32(sent[1].sent, 8), 128u);
            EXPECT_NE(qzsim::le::get64(sent[0].sent, 32), 0u);
        }
    }
}

TEST_F(RenderAccessor, AFailureStatusOrAnOversizedReplyFails) {
    gpu.cores = {{.utilTenths = 7}};
    auto a = ready(2);
    // These faults are used up in order, one per request. The first call gets a failure status,
    // the second a reply of 65 bytes, one more than the 64 the utilisation buffer holds, and the
    // third an undisturbed answer.
    gpu.nextFaults[qzsim::kRenderInfoDescCode] = {RenderFault{.status = 1u}, RenderFault{.replySize = 65u}};
    EXPECT_EQ(a->getVpuUtilV2().state, QZMP_FAILURE);
    EXPECT_EQ(log.size(), 0u);  // a failure status is not logged
    EXPECT_EQ(a->getVpuUtilV2().state, QZMP_FAILURE);
    EXPECT_EQ(log.count("failed to query vpu core utilization, access error is  1 "), 1u);
    // The queue is empty now, and the two failures have not stopped the accessor from working.
    EXPECT_EQ(a->getVpuUtilV2().value.size(), 1u);
}

TEST_F(RenderAccessor, SessionMetricsShowOnlyThisNodesSessions) {
    struct Case {
        uint32_t vgpuId;
        uint32_t owner;
        bool shown;
    };
    // A GPU (id 0) sees sessions whose owner lacks the virtual GPU mark. Virtual GPU 5 sees owner
    // 0xFF000005, but neither 0xFF000006 nor the unmarked 0x1234.
    const Case cases[] = {
        {0, 0x1234, true},  {0, kVgpuOwner | 5, false}, {5, kVgpuOwner | 5, true},
        {5, 0x1234, false}, {5, kVgpuOwner | 6, false},
    };
    // Two cores are needed because the session under test is number 9 on core 1.
    gpu.cores = {{}, {}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.owner);
        gpu.sessions[{1, 9}] = {c.owner, {11, 12, 13, 14, 15}, 7};
        for (const uint32_t version : {1u, 2u}) {
            auto a = ready(version, c.vgpuId);
            const auto m = version == 1 ? a->getVpuSsMetricsV1({1, 9}) : a->getVpuSsMetricsV2({1, 9});
            ASSERT_EQ(m.state, QZMP_OK);
            const Sv<uint32_t> *fields[] = {&m.value.ownerId, &m.value.metric1, &m.value.metric2,
                                            &m.value.metric3, &m.value.metric4, &m.value.metric5};
            const uint32_t words[] = {c.owner, 11, 12, 13, 14, 15};
            for (size_t i = 0; i < 6; ++i) {
                // A hidden session is not an error: its fields are QZMP_OK with value 0, so the
                // state alone does not tell a caller that something was withheld.
                EXPECT_EQ(fields[i]->state, QZMP_OK);
                EXPECT_EQ(fields[i]->value, c.shown ? words[i] : 0u);
            }
            EXPECT_EQ(m.value.codecFormat.state, QZMP_OK);
            EXPECT_EQ(static_cast<uint32_t>(m.value.codecFormat.value), c.shown ? 7u : 0u);
            const auto sent = kernel->requests();
            // A hidden session costs one request, just like a shown one.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].infoType(), 1u);
            EXPECT_EQ(sent[0].payload32(0), 1u);
            EXPECT_EQ(sent[0].payload32(4), 9u);
        }
    }

    // Status 1 still counts as success; 2 does not.
    gpu.sessions[{0, 0}] = {0x42, {1, 2, 3, 4, 5}, 6};
    auto a = ready(1);
    // The session metrics take status 1 as success, while the utilisation query above fails on the
    // same status. Keep the two checks apart.
    gpu.nextFaults[qzsim::kRenderInfoCode] = {RenderFault{.status = 1u}, RenderFault{.status = 2u}};
    EXPECT_EQ(a->getVpuSsMetricsV1({0, 0}).value.ownerId.value, 0x42u);
    const auto failed = a->getVpuSsMetricsV1({0, 0});
    EXPECT_EQ(failed.state, QZMP_FAILURE);
    // After a failed query the fields are not supported, unlike the zeroes with QZMP_OK that a
    // hidden session gives.
    EXPECT_EQ(failed.value.ownerId.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(failed.value.codecFormat.state, QZMP_NOT_SUPPORTED);
}

TEST_F(RenderAccessor, SessionStatesOfAllCoresInOneRequest) {
    // Each mask bit is one session: 0x5 sets sessions 0 and 2 of the first core, and 0x2 sets
    // session 1 of the second.
    gpu.cores = {{.maxInstances = 32, .masks = {0x5}}, {.maxInstances = 2, .masks = {0x2}}};
    auto a = ready(1, 5);
    const auto states = a->getVpuSsStatesV1();
    ASSERT_EQ(states.state, QZMP_OK);
    ASSERT_EQ(states.value.size(), 2u);
    ASSERT_EQ(states.value[0].size(), 32u);
    for (uint32_t j = 0; j < 32; ++j) EXPECT_EQ(states.value[0][j].value, (j == 0 || j == 2) ? 1u : 0u) << j;
    EXPECT_EQ(states.value[1][1].value, VPU_SS_INST_ACTIVE);
    const auto sent = kernel->requests();
    // Version 1 covers both cores with a single request; version 3 below sends one per core.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].infoType(), 2u);
    EXPECT_EQ(sent[0].payload32(0), 1u);  // a virtual GPU's sessions
    EXPECT_EQ(sent[0].payload32(4), 5u);
}

TEST_F(RenderAccessor, SessionStatesOneCoreAtATime) {
    // Masks are 64-bit words, so session j is bit j % 64 of word j / 64. The first word has bits 0
    // and 63; 0x21 in the second has bits 0 and 5, which are sessions 64 and 69. With 70
    // instances, 69 is the last one.
    gpu.cores = {{.maxInstances = 70, .masks = {0x8000000000000001ull, 0x21}}, {.maxInstances = 1, .masks = {1}}};
    // ready() offers just the marker, so this test builds its own list to raise the session states
    // to version 3 while the core table stays at 2.
    gpu.entries = {{0, 2}, {GetVpuSsStates, 3}};
    auto a = make();
    ASSERT_EQ(list(*a, 2).state, QZMP_OK);
    ASSERT_EQ(a->postInit().state, QZMP_OK);
    kernel->clearLog();
    const auto states = a->getVpuSsStatesV3();
    ASSERT_EQ(states.state, QZMP_OK);
    ASSERT_EQ(states.value[0].size(), 70u);
    std::vector<uint32_t> active;
    for (uint32_t j = 0; j < 70; ++j)
        if (states.value[0][j].value == VPU_SS_INST_ACTIVE) active.push_back(j);
    EXPECT_EQ(active, (std::vector<uint32_t>{0, 63, 64, 69}));
    const auto sent = kernel->requests();
    ASSERT_EQ(sent.size(), 2u);
    // The byte at offset 8 is the core index, counting up from 0.
    EXPECT_EQ(sent[0].payload8(8), 0u);
    EXPECT_EQ(sent[1].payload8(8), 1u);
    EXPECT_EQ(sent[1].payload32(0), 0u);  // a GPU's own sessions
}

TEST_F(RenderAccessor, AFailingCoreEndsTheSessionStatesWithWhatWasFilled) {
    gpu.cores = {{.maxInstances = 4, .masks = {1}}, {.maxInstances = 4}, {.maxInstances = 4}};
    for (const uint32_t version : {2u, 3u}) {
        SCOPED_TRACE(version);
        gpu.entries = {{0, 2}, {GetVpuSsStates, version}};
        auto a = make();
        ASSERT_EQ(list(*a, 2).state, QZMP_OK);
        ASSERT_EQ(a->postInit().state, QZMP_OK);
        log.clear();
        // For session states the descriptor form starts at version 3; version 2 still uses the
        // record request, unlike the utilisation and clock queries.
        const unsigned long code = version == 2 ? qzsim::kRenderInfoCode : qzsim::kRenderInfoDescCode;
        // The faults are queued after postInit(), whose core table request would otherwise use up
        // the first one. The empty fault lets core 0 through and the second hits core 1.
        gpu.nextFaults[code] = {RenderFault{}, RenderFault{.ret = -1, .err = EIO}};
        const auto states = version == 2 ? a->getVpuSsStatesV2() : a->getVpuSsStatesV3();
        EXPECT_EQ(states.state, QZMP_FAILURE);
        // The outer list has a slot per core even on failure, so callers must check the state
        // before reading it. Core 2 has no fault queued; its empty slot shows that the loop
        // stopped at core 1.
        ASSERT_EQ(states.value.size(), 3u);
        EXPECT_EQ(states.value[0].size(), 4u);
        EXPECT_TRUE(states.value[1].empty());
        EXPECT_TRUE(states.value[2].empty());
        EXPECT_EQ(log.count("ioctl return error = "), 1u);
        EXPECT_EQ(log.count("failed to query vpu session states, access error is  1 "), 1u);
    }
}

}  // namespace
