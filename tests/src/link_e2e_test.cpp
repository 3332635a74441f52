// The link functions of the C interface on a simulated node of three GPUs:
// a link-capable WB2 (misc node 0), a link-capable JD1 (1) and a WB2 without
// links (2), through the library's own backend, the device model and the
// protocol-1 link commands of the simulated misc nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/misc/link_model.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"

namespace {

// Runs the C link functions from library start to shutdown and compares three things: the returned
// code, the caller's output memory and the commands that reached the simulated kernel. The fixture
// describes the GPUs and attaches a link model to each misc node; a test then adjusts the models,
// calls `init()` and uses the handles in `dev`. Values the library reads while starting have to be
// scripted before `init()`, while link states and start results can be changed later. Outputs are
// often filled with a marker first, so that an untouched result can be told from a written zero.
const uint64_t kSbdf[] = {qzmp::makeSbdf(0, 0x3b, 0, 0), qzmp::makeSbdf(0, 0x5e, 0, 0), qzmp::makeSbdf(0, 0x86, 0, 0)};

// Index n means the same GPU throughout: misc node n, `kSbdf[n]`, `kernel->gpu(n)` and `dev[n]`.
// Library start is left to `init()`, so that a test can change the models first. The models are
// held by shared pointers and stay adjustable after `attach`.
class LinkEndToEnd : public ::testing::Test {
protected:
    LinkEndToEnd() {
        node.disableVpu("1\n").driverMode("-1\n");
        // The three addresses have to agree with `kSbdf`, which feeds the same bus positions into
        // the descriptions and into the far end of link 0.
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.gpu({.addr = "0000:5e:00.0", .family = 4, .misc = {1}});
        node.gpu({.addr = "0000:86:00.0", .family = 3, .misc = {2}});
        node.install(kernel);
        for (unsigned n : {0u, 1u, 2u}) {
            kernel->gpu(n).offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(61, 1, 1);
            // The description sets the GPUs apart: the seeds come out as 0x30, 0x60 and 0x90, and
            // `linkCapable` is false for node 2 alone.
            kernel->gpu(n).handle(8, 2,
                                  qzsim::description({.node = n,
                                                      .sbdf = kSbdf[n],
                                                      .uuidSeed = static_cast<uint8_t>(0x30 * (n + 1)),
                                                      .mpcCapable = false,
                                                      .linkCapable = n != 2}));
        }
        // WB2: four links; 0 reaches the JD1, 1 is down.
        wb2->links.resize(4);
        wb2->links[0].far = {kSbdf[1], 2, 1};
        wb2->links[1].state = 0;
        // Low nibble 0xA is 10 and high nibble is 5; the serdes test expects these two numbers in
        // separate halves of a 64-bit result.
        wb2->links[2].serdes = 0x5A;
        wb2->links[2].capStatus = {6, 7};
        // Six different values, so a read of the wrong index shows: counter 5 has to give 15.
        wb2->links[3].errors = {10, 11, 12, 13, 14, 15};
        wb2->counters = {100, 200, 300, 400};
        wb2->attach(kernel->gpu(0));
        jd1->links.resize(2);
        jd1->attach(kernel->gpu(1));
        // The third GPU's driver offers the link interfaces too; its
        // description says it has no links.
        other->links.resize(2);
        other->attach(kernel->gpu(2));
    }

    // Runs before the fixture's members are destroyed, so the library shuts down while the
    // simulated node and kernel still exist. The null check covers a test whose library never
    // started.
    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    void init() {
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        for (unsigned i = 0; i < 3; ++i) ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, i, &dev[i]), QZML_SUCCESS);
        // Forgets the traffic of the start, so `frames` and `requests` see just what the test
        // itself causes.
        kernel->clearLog();
    }

    // Counts the commands with interface number `id` that went to one misc node; the kernel's log
    // mixes all nodes.
    size_t frames(unsigned node, uint16_t id) const {
        size_t n = 0;
        for (const auto &r : kernel->commands(id)) n += r.node == node ? 1 : 0;
        return n;
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    std::shared_ptr<qzsim::LinkModel> wb2 = std::make_shared<qzsim::LinkModel>();
    std::shared_ptr<qzsim::LinkModel> jd1 = std::make_shared<qzsim::LinkModel>();
    std::shared_ptr<qzsim::LinkModel> other = std::make_shared<qzsim::LinkModel>();
    QzmlLibrary *library = nullptr;
    QzmlDevice *dev[3] = {};
};

TEST_F(LinkEndToEnd, CapabilitiesAreReadOnceAndBoundTheLinkNumber) {
    // Set before `init()` because the link count is cached from the start. The JD1's model still
    // has two link entries, so the refusal of link 0 below rests on the reported count.
    jd1->linkNum = 0;
    init();
    QzmlQzLinkSpec spec;
    // With the marker in place, the zero in `rsvd[3]` proves that the reserved words are written
    // too.
    std::memset(&spec, 0xAB, sizeof spec);
    ASSERT_EQ(qzmlDeviceGetQzLinkSpec(dev[0], &spec), QZML_SUCCESS);
    EXPECT_EQ(spec.version, 2u);
    EXPECT_EQ(spec.bandWidth, 50u);
    EXPECT_EQ(spec.linkNum, 4u);
    EXPECT_EQ(spec.rsvd[3], 0u);

    // States other than down are the driver's own numbers: read them as such.
    wb2->links[3].state = 5;
    uint32_t state = 0;
    auto *asEnum = reinterpret_cast<QzmlQzLinkState *>(&state);
    EXPECT_EQ(qzmlDeviceGetQzLinkState(dev[0], 3, asEnum), QZML_SUCCESS);
    EXPECT_EQ(state, 5u);
    state = 9;
    // Four links are numbered 0 to 3, so 4 is the first number out of range.
    EXPECT_EQ(qzmlDeviceGetQzLinkState(dev[0], 4, asEnum), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(state, 9u) << "untouched";
    // A device that reports no links refuses every link number.
    EXPECT_EQ(qzmlDeviceGetQzLinkState(dev[1], 0, asEnum), QZML_ERROR_INVALID_ARGUMENT);
    // The cached capabilities answer; only the state reached the driver.
    EXPECT_EQ(frames(0, 17) + frames(1, 17), 0u);
    // Of the three state calls, the one for link 3 is sent; link 4 and the JD1's link 0 are
    // refused from the cached count.
    EXPECT_EQ(frames(0, 19), 1u);
    EXPECT_EQ(frames(1, 19), 0u);
}

TEST_F(LinkEndToEnd, ADeviceWithoutLinksIsRefusedBeforeAnyQuery) {
    init();
    QzmlQzLinkSpec spec;
    uint32_t state = 0;
    unsigned int status = 5, id = 5, count = 5, length = 5;
    unsigned long long serdes = 5;
    QzmlDevice *remote = nullptr;
    EXPECT_EQ(qzmlDeviceGetQzLinkSpec(dev[2], &spec), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceGetQzLinkState(dev[2], 0, reinterpret_cast<QzmlQzLinkState *>(&state)),
              QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceGetQzLinkCapStatus(dev[2], 0, 0, &status), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceGetQzLinkSerdesStatus(dev[2], 0, &serdes), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceStartQzLinkPerf(dev[2], 0, &id), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceGetQzLinkRemoteDevice(dev[2], 0, &remote), QZML_ERROR_NOT_SUPPORTED);
    // Two-device functions check both ends.
    EXPECT_EQ(qzmlDeviceCountQzLinkLayouts(dev[0], dev[2], &count), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceCountQzLinkLayouts(dev[2], dev[0], &count), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceCountQzLinkShortestPaths(dev[0], dev[2], &count, &length), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(status, 5u);
    EXPECT_EQ(count, 5u);
    // Covers the two-device calls as well: even the link-capable first GPU is not asked when its
    // peer has no links.
    EXPECT_TRUE(kernel->requests().empty());
}

TEST_F(LinkEndToEnd, ALinkThatIsDownAnswersBeforeTheDriver) {
    init();
    unsigned int status = 5;
    // Capability status differs from the calls below: a link that is down counts as a valid answer
    // of 0, not as an error.
    EXPECT_EQ(qzmlDeviceGetQzLinkCapStatus(dev[0], 1, 1, &status), QZML_SUCCESS);
    EXPECT_EQ(status, 0u);
    unsigned int id = 55;
    unsigned long long serdes = 55;
    QzmlQzLinkBandWidthData data;
    std::memset(&data, 0xAB, sizeof data);
    QzmlDevice *remote = nullptr;
    EXPECT_EQ(qzmlDeviceStartQzLinkPerf(dev[0], 1, &id), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(qzmlDeviceGetQzLinkBandWidthData(dev[0], 1, 7, &data), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(qzmlDeviceStopQzLinkPerf(dev[0], 1, 7), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(qzmlDeviceGetQzLinkSerdesStatus(dev[0], 1, &serdes), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(qzmlDeviceGetQzLinkRemoteDevice(dev[0], 1, &remote), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(id, 55u);
    EXPECT_EQ(serdes, 55u);
    EXPECT_EQ(data.counter[0], 0xABABABABABABABABull);
    EXPECT_EQ(remote, nullptr);
    // Interface 19, the state query, is not in this list; the numbers listed must not appear for
    // the refused calls above.
    for (uint16_t intf : {18, 23, 36, 37, 38, 39}) EXPECT_EQ(frames(0, intf), 0u) << intf;

    // An up link is asked; a capability of 2 is refused first.
    EXPECT_EQ(qzmlDeviceGetQzLinkCapStatus(dev[0], 2, 1, &status), QZML_SUCCESS);
    EXPECT_EQ(status, 7u);
    // `capStatus` has two entries, so 0 and 1 are the valid capabilities.
    EXPECT_EQ(qzmlDeviceGetQzLinkCapStatus(dev[0], 2, 2, &status), QZML_ERROR_INVALID_ARGUMENT);
}

TEST_F(LinkEndToEnd, ErrorCountersHaveNoLinkChecksInTheCLayer) {
    init();
    unsigned long long count = 0;
    EXPECT_EQ(qzmlDeviceGetQzLinkErrorCounter(dev[0], 3, 5, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 15u);
    EXPECT_EQ(qzmlDeviceGetQzLinkErrorCounter(dev[0], 3, 6, &count), QZML_ERROR_INVALID_ARGUMENT);
    // Past the links and on a device without links the feature answers.
    count = 5;
    EXPECT_EQ(qzmlDeviceGetQzLinkErrorCounter(dev[0], 4, 0, &count), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(count, 0u) << "written whatever the code";
    EXPECT_EQ(qzmlDeviceGetQzLinkErrorCounter(dev[2], 0, 0, &count), QZML_ERROR_NOT_SUPPORTED);
    // Three reads went to the first GPU but one command was sent: counter 6 and link 4 were turned
    // down before the driver.
    EXPECT_EQ(frames(0, 20), 1u);
    EXPECT_EQ(frames(2, 20), 0u);

    EXPECT_EQ(qzmlDeviceResetQzLinkErrorCounter(dev[0], 3), QZML_SUCCESS);
    EXPECT_EQ(wb2->resets, std::vector<uint32_t>{3});
    EXPECT_EQ(qzmlDeviceGetQzLinkErrorCounter(dev[0], 3, 5, &count), QZML_SUCCESS);
    // This was 15 before the reset, so the zero shows that the reset reached the model's counters.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(qzmlDeviceResetQzLinkErrorCounter(dev[0], 4), QZML_ERROR_INVALID_ARGUMENT);
}

TEST_F(LinkEndToEnd, SerdesStatusAndABandwidthMeasurementOnAnUpLink) {
    init();
    unsigned long long serdes = 0;
    ASSERT_EQ(qzmlDeviceGetQzLinkSerdesStatus(dev[0], 2, &serdes), QZML_SUCCESS);
    // From 0x5A: 10 sits in the low 32 bits and 5 in the high 32 bits.
    EXPECT_EQ(serdes, 10ull | 5ull << 32);
    EXPECT_EQ(kernel->commands(39).back().data32(0), 4u) << "the WB2 request word";

    unsigned int id = 0;
    ASSERT_EQ(qzmlDeviceStartQzLinkPerf(dev[0], 2, &id), QZML_SUCCESS);
    // The id comes from the driver's side and must be passed on to the read and the stop; once
    // stopped, it is no longer valid.
    EXPECT_EQ(id, 7u);
    QzmlQzLinkBandWidthData data;
    ASSERT_EQ(qzmlDeviceGetQzLinkBandWidthData(dev[0], 2, id, &data), QZML_SUCCESS);
    EXPECT_EQ(data.counter[0], 100u);
    EXPECT_EQ(data.counter[3], 400u);
    EXPECT_EQ(qzmlDeviceStopQzLinkPerf(dev[0], 2, id), QZML_SUCCESS);
    // The driver no longer knows the measurement: invalid argument, record untouched.
    std::memset(&data, 0xAB, sizeof data);
    EXPECT_EQ(qzmlDeviceGetQzLinkBandWidthData(dev[0], 2, id, &data), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(data.counter[1], 0xABABABABABABABABull);
    // A start the driver refuses leaves the caller's id.
    wb2->startStatus = 4;
    id = 99;
    EXPECT_EQ(qzmlDeviceStartQzLinkPerf(dev[0], 2, &id), QZML_ERROR_IN_USE);
    EXPECT_EQ(id, 99u);
}

TEST_F(LinkEndToEnd, FarEndOfALinkIsTheLibrarysDevice) {
    wb2->links[3].far = {0, 2, 9};  // a device the library does not have
    init();
    QzmlDevice *remote = nullptr;
    ASSERT_EQ(qzmlDeviceGetQzLinkRemoteDevice(dev[0], 0, &remote), QZML_SUCCESS);
    // Compares pointers: the far end is the very handle that initialisation by index returned, not
    // a second one for the same GPU.
    EXPECT_EQ(remote, dev[1]);
    EXPECT_EQ(qzmlDeviceGetQzLinkRemoteDevice(dev[0], 3, &remote), QZML_ERROR_NOT_FOUND);
}

TEST_F(LinkEndToEnd, LayoutsTowardsAPeerAreCountedThenFilled) {
    // Key 1 is the peer's internal id and the pairs are local link, then remote link: link 0 meets
    // the peer's link 1, and link 2 meets its link 0.
    wb2->layouts[1] = {{0, 1}, {2, 0}};
    init();
    unsigned int count = 0;
    ASSERT_EQ(qzmlDeviceCountQzLinkLayouts(dev[0], dev[1], &count), QZML_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(qzsim::le::get16(kernel->commands(22).back().sent, 40), 1u) << "the JD1's internal id";

    QzmlQzLinkLayout layouts[3];
    std::memset(layouts, 0xAB, sizeof layouts);
    // Room for one entry where two exist: the call fails as a whole and leaves the array alone,
    // rather than filling in the first.
    EXPECT_EQ(qzmlDeviceGetQzLinkLayouts(dev[0], dev[1], 1, layouts), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(layouts[0].localLinkId, 0xABABABABu);
    ASSERT_EQ(qzmlDeviceGetQzLinkLayouts(dev[0], dev[1], 3, layouts), QZML_SUCCESS);
    EXPECT_EQ(layouts[0].remoteLinkId, 1u);
    EXPECT_EQ(layouts[1].localLinkId, 2u);
    EXPECT_EQ(layouts[1].rsvd[0], 0u);
    EXPECT_EQ(layouts[2].localLinkId, 0u) << "the rest of the array is cleared";
    EXPECT_EQ(qzmlDeviceGetQzLinkLayouts(dev[0], dev[2], 3, layouts), QZML_ERROR_NOT_SUPPORTED);
}

TEST_F(LinkEndToEnd, ShortestPathsBecomeRowsOfDeviceHandles) {
    // Two paths of three internal ids, so the count is 2 and the length 3. An id may be a GPU
    // without links, as 2 is here.
    wb2->paths[1] = {{0, 2, 1}, {0, 0, 1}};
    init();
    unsigned int count = 0, length = 0;
    ASSERT_EQ(qzmlDeviceCountQzLinkShortestPaths(dev[0], dev[1], &count, &length), QZML_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(length, 3u);

    // A marker that is compared but never dereferenced.
    QzmlDevice *sentinel = reinterpret_cast<QzmlDevice *>(0x1);
    QzmlDevice *paths[8];
    for (auto &p : paths) p = sentinel;
    // Each dimension is tested by itself: first one row for two paths, then rows of two for paths
    // of three. Neither call writes.
    EXPECT_EQ(qzmlDeviceGetQzLinkShortestPaths(dev[0], dev[1], 1, 4, paths), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(qzmlDeviceGetQzLinkShortestPaths(dev[0], dev[1], 2, 2, paths), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(paths[0], sentinel);
    ASSERT_EQ(qzmlDeviceGetQzLinkShortestPaths(dev[0], dev[1], 2, 4, paths), QZML_SUCCESS);
    // Rows are four entries apart although a path fills three, so the second path starts at index
    // 4. Entries 3 and 7 keep the marker; unlike the layout array, the spare space is not cleared.
    const QzmlDevice *expected[8] = {dev[0], dev[2], dev[1], sentinel, dev[0], dev[0], dev[1], sentinel};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(paths[i], expected[i]) << i;

    // The path to the third GPU is asked of a device without links: refused.
    EXPECT_EQ(qzmlDeviceGetQzLinkShortestPaths(dev[0], dev[2], 2, 4, paths), QZML_ERROR_NOT_SUPPORTED);
}

TEST_F(LinkEndToEnd, AnUnknownHopEndsTheFillWithNotFound) {
    // Id 9 belongs to no device, and it stands second so that one lookup succeeds before the
    // failing one.
    wb2->paths[1] = {{0, 9, 1}};
    init();
    QzmlDevice *paths[3] = {};
    EXPECT_EQ(qzmlDeviceGetQzLinkShortestPaths(dev[0], dev[1], 1, 3, paths), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(paths[0], dev[0]) << "entries filled before the failing lookup stay";
}

}  // namespace
