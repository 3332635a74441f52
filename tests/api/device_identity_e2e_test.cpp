// The device identity functions of the C interface on a simulated node of a
// WB2 and a JD1 GPU, through the library's own backend over the device model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "include/qzml.h"
#include "platform/src/cml/common/dev_cuid.h"
#include "platform/src/fol/device_object.h"
#include "src/device.h"
#include "src/device_c_routines.h"
#include "src/gpu.h"
#include "src/handles.h"
#include "tests/sim/misc_node.h"
#include "tests/sim/node.h"
#include "tests/support/log_capture.h"

namespace {

// Runs the C interface, from library start to shut-down, against a simulated kernel with two GPUs,
// so most expected values can be traced to a driver reply scripted in the fixture. The constructor
// installs the node and its replies; each test then calls qzmlLibraryInit itself, which lets a
// test add a reply first, and TearDown shuts the library down. The fan and PCIe tests go from a
// device handle to the device object behind it and swap in a scripted feature after the start.
// Outputs are filled with a marker value beforehand, because whether a failing call writes them is
// part of what is checked.
const char kWb2Uuid[] = "10111213-1415-1617-1819-1a1b1c1d1e1f";
const char kJd1Uuid[] = "40414243-4445-4647-4849-4a4b4c4d4e4f";

// The driver's description of a GPU, version 2: misc node, render node, PCI
// address and a UUID whose bytes start at `uuidSeed`.
qzsim::Handler description(unsigned node, uint64_t sbdf, uint8_t uuidSeed) {
    // The lambda copies its captures because it runs when the library asks for the description,
    // long after this function has returned.
    return [=](qzsim::Bytes &d) {
        qzsim::le::put16(d, 0, static_cast<uint16_t>(node));
        qzsim::le::put16(d, 2, 32);
        // The ull suffix keeps the shift in 64 bits: 16 shifted left by 30 is 2^34, more than an
        // int holds.
        qzsim::le::put64(d, 4, 16ull << 30);
        qzsim::le::put32(d, 16, 0);
        qzsim::le::put32(d, 20, 1);
        qzsim::le::put32(d, 24, 0);
        qzsim::le::put16(d, 28, static_cast<uint16_t>(node));
        // Node 1 gives 129 here, which IdentityTexts sees again as /dev/dri/renderD129.
        qzsim::le::put16(d, 30, static_cast<uint16_t>(128 + node));
        qzsim::le::put64(d, 34, sbdf);
        qzsim::le::put16(d, 42, 65535);
        // Sixteen bytes counting up from the seed: 0x10 gives 10 to 1f, the text of kWb2Uuid, and
        // 0x40 gives 40 to 4f, the text of kJd1Uuid. The last byte written is d[59], so the reply
        // must have room for 60.
        for (unsigned i = 0; i < 16; ++i) d[44 + i] = static_cast<uint8_t>(uuidSeed + i);
        return 0u;
    };
}

class DeviceIdentityEndToEnd : public ::testing::Test {
protected:
    // The members are built before this body runs, so kernel already exists when node.install
    // receives it.
    DeviceIdentityEndToEnd() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.gpu({.addr = "0000:5e:00.0", .family = 4, .misc = {1}});
        node.install(kernel);
        for (unsigned n : {0u, 1u}) {
            auto &g = kernel->gpu(n);
            // Each number and version handled below has to be among these offers: 8 at version 2,
            // 32 and 52 at version 1, 71 at version 0. 61 and 57 are offered without a handler in
            // this fixture.
            g.offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(61, 1, 1).offer(57, 1, 1).offer(71, 0, 0);
            // Information ROM: the serial number, blank-padded.
            g.handle(32, 1, [n](qzsim::Bytes &d) {
                // The tests expect the serial without its blanks, so the library must trim both
                // ends: these ten characters become the eight of SN-WB2-0.
                const std::string serial = n == 0 ? " SN-WB2-0 " : " SN-JD1-1 ";
                std::memcpy(d.data(), serial.data(), serial.size());
                return 0u;
            });
            // Firmware versions; the last one is the board BIOS.
            g.handle(52, 1, [n](qzsim::Bytes &d) {
                // The six slots get distinct numbers, 20001 to 20006, so reading the wrong slot
                // shows up as a wrong version text.
                for (uint32_t i = 0; i < 6; ++i) qzsim::le::put32(d, 4 * i, 20001 + i);
                // Offset 20 is the sixth slot and overwrites what the loop put there. The number
                // packs three parts in steps of 100: 10203 reads as 1.2.3 and 31415 as 3.14.15.
                qzsim::le::put32(d, 20, n == 0 ? 10203u : 31415u);
                return 0u;
            });
            g.handle(71, 0, [n](qzsim::Bytes &d) {
                const std::string name = n == 0 ? "QZ Board W2" : "QZ Board J1";
                // Unlike the serial number above, the name is copied with its terminating zero,
                // hence the extra byte.
                std::memcpy(d.data(), name.c_str(), name.size() + 1);
                return 0u;
            });
        }
        // Bus 0x3b with node 0 and bus 0x5e with node 1 repeat what node.gpu was given above.
        // Change one place and the other has to follow, or the two sources describe different
        // devices.
        kernel->gpu(0).handle(8, 2, description(0, qzmp::makeSbdf(0, 0x3b, 0, 0), 0x10));
        kernel->gpu(1).handle(8, 2, description(1, qzmp::makeSbdf(0, 0x5e, 0, 0), 0x40));
    }

    // This also runs after a failed ASSERT has left the test body early. A null library means
    // there is nothing to shut down, because the start failed or the test did it itself.
    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    // Needs a started library. A failure is recorded with EXPECT, since ASSERT cannot be used in a
    // function that returns a value, so callers that depend on the handle check it for null
    // themselves.
    QzmlDevice *byIndex(unsigned index) {
        QzmlDevice *d = nullptr;
        EXPECT_EQ(qzmlLibraryInitDeviceByIndex(library, index, &d), QZML_SUCCESS);
        return d;
    }

    // Shared with the simulated node, so a test can still add replies or read openCount and
    // requests while the library is using it.
    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    // A test that shuts the library down must set this back to null, or TearDown would do it a
    // second time.
    QzmlLibrary *library = nullptr;
};

// Compares handle pointers, not device contents: a lookup by UUID or by PCI address has to give
// back the very handle the lookup by index gave.
TEST_F(DeviceIdentityEndToEnd, EnumeratesAndFindsBothGpus) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    unsigned count = 0;
    ASSERT_EQ(qzmlLibraryCountDevice(library, &count), QZML_SUCCESS);
    ASSERT_EQ(count, 2u);

    QzmlDevice *wb2 = byIndex(0), *jd1 = byIndex(1);
    ASSERT_NE(wb2, nullptr);
    ASSERT_NE(jd1, nullptr);
    EXPECT_NE(wb2, jd1);

    QzmlDevice *found = nullptr;
    // The three lookups expect jd1, wb2 and jd1 in turn, so a pointer left over from the call
    // before cannot pass for a right answer.
    EXPECT_EQ(qzmlLibraryInitDeviceByUuid(library, kJd1Uuid, &found), QZML_SUCCESS);
    EXPECT_EQ(found, jd1);
    EXPECT_EQ(qzmlLibraryInitDeviceByPciSbdf(library, "0000:3b:00.0", &found), QZML_SUCCESS);
    EXPECT_EQ(found, wb2);
    EXPECT_EQ(qzmlLibraryInitDeviceByPciSbdf(library, "0000:5e:00.0", &found), QZML_SUCCESS);
    EXPECT_EQ(found, jd1);

    // 99 is neither GPU's index, so a call that reports success without writing is noticed.
    unsigned index = 99;
    EXPECT_EQ(qzmlDeviceGetIndex(jd1, &index), QZML_SUCCESS);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(qzmlDeviceGetIndex(wb2, &index), QZML_SUCCESS);
    EXPECT_EQ(index, 0u);
}

TEST_F(DeviceIdentityEndToEnd, IdentityTexts) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0), *jd1 = byIndex(1);
    ASSERT_TRUE(wb2 && jd1);

    // One buffer serves all the calls. ASSERT on each status stops the test before a text left by
    // an earlier call could be compared.
    char text[64];
    ASSERT_EQ(qzmlDeviceGetUUID(wb2, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, kWb2Uuid);
    ASSERT_EQ(qzmlDeviceGetUUID(jd1, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, kJd1Uuid);

    ASSERT_EQ(qzmlDeviceGetName(wb2, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "QZ Board W2");
    ASSERT_EQ(qzmlDeviceGetName(jd1, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "QZ Board J1");

    // All three paths follow from the node numbers in the description of GPU 1: 1, 1 and 128 + 1.
    ASSERT_EQ(qzmlDeviceGetGpuPath(jd1, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "/dev/qzgpu.1");
    ASSERT_EQ(qzmlDeviceGetPrimaryPath(jd1, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "/dev/dri/card1");
    ASSERT_EQ(qzmlDeviceGetRenderPath(jd1, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "/dev/dri/renderD129");

    ASSERT_EQ(qzmlDeviceGetQzBiosVersion(wb2, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "1.2.3");
    ASSERT_EQ(qzmlDeviceGetVbiosVersion(jd1, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "3.14.15");

    // This function takes the length before the buffer, the other way round from the other text
    // functions used here.
    ASSERT_EQ(qzmlDeviceGetSerialNumber(jd1, sizeof text, text), QZML_SUCCESS);
    EXPECT_STREQ(text, "SN-JD1-1");
}

// The copy rules at the edge of the caller's buffer: the name needs its length
// plus one; a failed copy leaves the buffer as it was.
TEST_F(DeviceIdentityEndToEnd, TextBuffersAtTheirEdge) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0);
    ASSERT_NE(wb2, nullptr);

    const std::string name = "QZ Board W2";
    char text[64];
    std::memset(text, 'x', sizeof text);
    // The name has 11 characters: a size of 11 leaves no room for the terminating zero and fails,
    // while 12 succeeds.
    EXPECT_EQ(qzmlDeviceGetName(wb2, text, static_cast<int>(name.size())), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(qzmlDeviceGetName(wb2, text, static_cast<int>(name.size()) + 1), QZML_SUCCESS);
    EXPECT_EQ(std::string(text), name);

    std::memset(text, 'x', sizeof text);
    // A UUID text has 36 characters and so needs 37 bytes.
    EXPECT_EQ(qzmlDeviceGetUUID(wb2, text, 36), QZML_ERROR_INSUFFICIENT_SIZE);
    // A negative length counts as too small; it must not turn into a huge unsigned size on the way
    // to the copy.
    EXPECT_EQ(qzmlDeviceGetUUID(wb2, text, -1), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(qzmlDeviceGetQzBiosVersion(wb2, text, 5), QZML_ERROR_INSUFFICIENT_SIZE);
    // The limit applies to the trimmed serial: SN-WB2-0 has eight characters, so 8 fails and 9 is
    // enough, although the ROM text with its blanks has ten.
    EXPECT_EQ(qzmlDeviceGetSerialNumber(wb2, 8, text), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(qzmlDeviceGetSerialNumber(wb2, 9, text), QZML_SUCCESS);
    EXPECT_STREQ(text, "SN-WB2-0");
}

// Each call passes exactly one null pointer next to otherwise usable arguments, so the returned
// code can be put down to that argument.
TEST_F(DeviceIdentityEndToEnd, NullArgumentsGive3) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0);
    char text[64];
    unsigned index = 0;
    QzmlPciInfo info;
    QzmlGpu *gpu = nullptr;
    EXPECT_EQ(qzmlDeviceGetUUID(nullptr, text, 64), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetUUID(wb2, nullptr, 64), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetName(wb2, nullptr, 64), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetIndex(wb2, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetIndex(nullptr, &index), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetPciInfo(wb2, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetPciInfo(nullptr, &info), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetRenderPath(wb2, nullptr, 64), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetSerialNumber(wb2, 64, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceInitGpu(wb2, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceInitGpu(nullptr, &gpu), QZML_ERROR_INVALID_ARGUMENT);
}

TEST_F(DeviceIdentityEndToEnd, ComponentHandlesAreOnePerComponent) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0), *jd1 = byIndex(1);
    // Three separate variables make both halves of the rule visible: two requests on one device
    // share a handle, and requests on different devices do not.
    QzmlGpu *g1 = nullptr, *g2 = nullptr, *g3 = nullptr;
    QzmlMemory *m = nullptr;
    QzmlVpu *v = nullptr;
    ASSERT_EQ(qzmlDeviceInitGpu(wb2, &g1), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceInitGpu(wb2, &g2), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceInitGpu(jd1, &g3), QZML_SUCCESS);
    EXPECT_EQ(g1, g2);
    EXPECT_NE(g1, g3);
    EXPECT_EQ(qzmlDeviceInitMemory(wb2, &m), QZML_SUCCESS);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(qzmlDeviceInitVpu(wb2, &v), QZML_SUCCESS);
    EXPECT_NE(v, nullptr);

    // lock() leads from the handle to the object behind it. The owner is compared as an object, so
    // the GPU must belong to the same device instance that wb2 names.
    auto gpu = g1->lock();
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu->getOwner(), wb2->lock());
    EXPECT_EQ(gpu->getIndex(), 0u);
}

// After shut-down every handle names a device that is gone.
TEST_F(DeviceIdentityEndToEnd, HandlesOfAShutDownLibraryGive999) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0);
    QzmlGpu *gpu = nullptr;
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    // Keeps TearDown from shutting down a library that is already gone.
    library = nullptr;

    char text[64];
    std::memset(text, 'x', sizeof text);
    unsigned index = 42;
    QzmlPciInfo info;
    // The pattern proves that the record is left alone when the device is gone. A device that is
    // there but fails to answer gets a zeroed record instead, as
    // PciInfoOfTheDescriptionAndThePcieFeature shows.
    std::memset(&info, 0x5a, sizeof info);
    EXPECT_EQ(qzmlDeviceGetUUID(wb2, text, sizeof text), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlDeviceGetName(wb2, text, sizeof text), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlDeviceGetGpuPath(wb2, text, sizeof text), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(qzmlDeviceGetIndex(wb2, &index), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(index, 42u);
    EXPECT_EQ(qzmlDeviceGetPciInfo(wb2, &info), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&info)[0], 0x5a);
    EXPECT_EQ(qzmlDeviceInitGpu(wb2, &gpu), QZML_ERROR_UNKNOWN);
}

// A device the library did not enumerate has no index: 7, the index untouched.
TEST_F(DeviceIdentityEndToEnd, DeviceOutsideTheOrderHasNoIndex) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0);
    auto listed = wb2->lock();
    // The stranger shares the device object of the listed GPU but is a Device of its own with
    // another UUID. The lookup still has to miss, so it cannot go by the device object.
    auto stranger = qzml::Device::create("99999999-0000-0000-0000-000000000000", nullptr, qzmp::DEV_TYPE_PHY,
                                         listed->getDeviceObj(), nullptr);
    QzmlDevice *handle = nullptr;
    ASSERT_EQ(qzml::getOrCreateDeviceHandle(&handle, stranger), QZML_SUCCESS);
    unsigned index = 42;
    EXPECT_EQ(qzmlDeviceGetIndex(handle, &index), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(index, 42u);

    // A mediated virtual GPU has no place in the order at all.
    auto virtualGpu = qzml::Device::create("88888888-0000-0000-0000-000000000000", listed, qzmp::DEV_TYPE_MDEV,
                                           listed->getDeviceObj(), nullptr);
    // The handle variable is reused and now names the virtual GPU. The code differs from the
    // stranger's: not supported for this type of device, rather than searched for and not found.
    ASSERT_EQ(qzml::getOrCreateDeviceHandle(&handle, virtualGpu), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceGetIndex(handle, &index), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(index, 42u);
}

// Fan feature whose answers a test can change between calls. The device object and the test hold
// the same instance, so setting count or speedState takes effect at the next query.
class ScriptedFans final : public qzmp::FanFeatObj {
public:
    explicit ScriptedFans(const std::shared_ptr<qzmp::CoreModel> &model) : FanFeatObj(model) {}
    qzmp::Sv<uint32_t> getFanCount() const override { return count; }
    qzmp::Sv<uint32_t> getFanSpeed(uint32_t fan) const override {
        // State and value are set apart from each other, so a failed answer still carries 10 +
        // fan. That is what lets the test see whether a failed value is passed on.
        return qzmp::Sv<uint32_t>(speedState, 10 + fan);
    }
    qzmp::Sv<uint32_t> getFanRpm(uint32_t fan) const override { return qzmp::Sv<uint32_t>::ok(1000 + fan); }
    qzmp::Sv<uint32_t> count = qzmp::Sv<uint32_t>::ok(2);
    qzmp::QzmpReturn speedState = qzmp::QZMP_OK;
};

TEST_F(DeviceIdentityEndToEnd, FanValuesCheckTheFanIndexAgainstTheCount) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0);
    auto object = wb2->lock()->getDeviceObj();
    // Built on the core model of the device it is about to join, then put in place of the feature
    // the library created at the start.
    auto fans = std::make_shared<ScriptedFans>(object->coreModel);
    object->fanFeat = fans;

    unsigned value = 77;
    EXPECT_EQ(qzmlDeviceCountFan(wb2, &value), QZML_SUCCESS);
    EXPECT_EQ(value, 2u);
    // Fan 1 answers 10 + 1 = 11, and fan 0 below answers 1000 + 0, so a lost or shifted index
    // changes the value.
    EXPECT_EQ(qzmlDeviceGetFanSpeed(wb2, 1, &value), QZML_SUCCESS);
    EXPECT_EQ(value, 11u);
    EXPECT_EQ(qzmlDeviceGetFanRpm(wb2, 0, &value), QZML_SUCCESS);
    EXPECT_EQ(value, 1000u);

    value = 77;
    // With two fans, index 2 is the first one past the end. It is refused before the speed is
    // written.
    EXPECT_EQ(qzmlDeviceGetFanSpeed(wb2, 2, &value), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(value, 77u);
    // A failed speed is still written.
    fans->speedState = qzmp::QZMP_TIMEOUT;
    EXPECT_EQ(qzmlDeviceGetFanSpeed(wb2, 0, &value), QZML_ERROR_TIMEOUT);
    EXPECT_EQ(value, 10u);

    value = 77;
    fans->count = qzmp::Sv<uint32_t>::ok(0);
    // Index 0 is also out of range for a count of 0, yet the code is not the one for a bad
    // argument: a device without fans is recognised before the index is compared.
    EXPECT_EQ(qzmlDeviceGetFanRpm(wb2, 0, &value), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(value, 77u);
    // The failed count carries a 3, for which fan 0 would be in range. The state of the count
    // therefore has to be looked at before its value.
    fans->count = qzmp::Sv<uint32_t>(qzmp::QZMP_NOT_FOUND, 3);
    EXPECT_EQ(qzmlDeviceGetFanRpm(wb2, 0, &value), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(qzmlDeviceCountFan(wb2, &value), QZML_ERROR_NOT_FOUND);
    // The count function passes the value on even with a failure, just as the speed does above,
    // while the RPM call before it stopped at the failed count and wrote nothing.
    EXPECT_EQ(value, 3u);

    // Created this late so that the single expected line can only come from the call below.
    qztest::LogCapture log;
    object->fanFeat.reset();
    EXPECT_EQ(qzmlDeviceCountFan(wb2, &value), QZML_ERROR_NOT_SUPPORTED);
    // Without the feature the output is set to 0, not left at the 3 from before.
    EXPECT_EQ(value, 0u);
    const auto lines = log.matching("Feat not supported !");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("getFanCount"), std::string::npos);
}

TEST_F(DeviceIdentityEndToEnd, ComputeCapabilityPerChipAndPerformanceStateRange) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0), *jd1 = byIndex(1);
    unsigned major = 0, minor = 0;
    EXPECT_EQ(qzmlDeviceGetVeskComputeCapability(wb2, &major, &minor), QZML_SUCCESS);
    EXPECT_EQ(major, 2u);
    EXPECT_EQ(minor, 2u);
    EXPECT_EQ(qzmlDeviceGetVeskComputeCapability(jd1, &major, &minor), QZML_SUCCESS);
    EXPECT_EQ(major, 3u);
    EXPECT_EQ(minor, 1u);
    EXPECT_EQ(qzmlDeviceGetVeskComputeCapability(jd1, nullptr, &minor), QZML_ERROR_INVALID_ARGUMENT);

    // A mediated virtual GPU has none and leaves both outputs.
    auto listed = wb2->lock();
    auto virtualGpu = qzml::Device::create("88888888-0000-0000-0000-000000000000", listed, qzmp::DEV_TYPE_MDEV,
                                           listed->getDeviceObj(), nullptr);
    QzmlDevice *vh = nullptr;
    ASSERT_EQ(qzml::getOrCreateDeviceHandle(&vh, virtualGpu), QZML_SUCCESS);
    // 9 occurs in neither capability pair above, so it shows that the refused call wrote nothing.
    major = minor = 9;
    EXPECT_EQ(qzmlDeviceGetVeskComputeCapability(vh, &major, &minor), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(major, 9u);
    EXPECT_EQ(minor, 9u);

    // Its physical GPU's UUID; any other device has no such parent.
    char text[64];
    // The virtual GPU was created with listed as its parent, so the answer is the WB2's UUID and
    // not the one starting with 88888888.
    EXPECT_EQ(qzmlDeviceGetPhyDeviceUuid(vh, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, kWb2Uuid);
    EXPECT_EQ(qzmlDeviceGetPhyDeviceUuid(vh, text, 36), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(qzmlDeviceGetPhyDeviceUuid(wb2, text, sizeof text), QZML_ERROR_NOT_SUPPORTED);

    EXPECT_EQ(qzmlDeviceSetPerformanceState(wb2, 16), QZML_ERROR_INVALID_ARGUMENT);

    // MPC capable by its description, no links, no mediated types offered.
    QzmlDeviceProperty property;
    // Starting from all ones, the expected 0x10 proves that the call sets the whole value and does
    // not merely add bits to it.
    property.value = ~0ull;
    EXPECT_EQ(qzmlDeviceGetProperty(wb2, &property), QZML_SUCCESS);
    EXPECT_EQ(property.value, 0x10u);
    // Starts as true so that the false below must have been written by the call.
    bool link = true;
    EXPECT_EQ(qzml::isQzLinkSupported(wb2, &link), QZML_SUCCESS);
    EXPECT_FALSE(link);
}

// A reset closes the other GPU's kernel access for the reset command and opens
// it again; the other device answers afterwards through the same handle.
TEST_F(DeviceIdentityEndToEnd, ResetReopensTheOtherGpu) {
    // The extra reply is added before the library starts, next to those the fixture has already
    // set up.
    kernel->gpu(0).offer(50, 1, 1).handle(50, 1, [](qzsim::Bytes &) { return 0u; });
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0), *jd1 = byIndex(1);
    ASSERT_EQ(kernel->openCount(), 2u);

    qztest::LogCapture log;
    // Drops the requests made during the start, so the loop below counts only what the reset
    // sends.
    kernel->clearLog();
    EXPECT_EQ(qzmlDeviceReset(wb2), QZML_SUCCESS);
    // One line for two GPUs: the device being reset is not among those opened again.
    EXPECT_EQ(log.count("reinit device "), 1u);
    EXPECT_EQ(kernel->openCount(), 2u);
    unsigned resets = 0;
    // Counts only frames sent to node 0 for number 50, the one offered at the top of this test;
    // traffic to the other GPU does not disturb the count.
    for (const auto &r : kernel->requests())
        if (r.node == 0 && r.code == qzsim::kFrameCode && r.kind() == 2 && r.intfId() == 50) ++resets;
    EXPECT_EQ(resets, 1u);

    char text[64];
    // The handle was taken before the reset and must still work without being looked up again.
    ASSERT_EQ(qzmlDeviceGetName(jd1, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "QZ Board J1");
    EXPECT_EQ(qzmlDeviceReset(nullptr), QZML_ERROR_INVALID_ARGUMENT);
}

// The PCIe feature answers what the test sets; the rest of the device stays
// the simulated one.
class ScriptedPcie final : public qzmp::PcieFeatObj {
public:
    explicit ScriptedPcie(const std::shared_ptr<qzmp::CoreModel> &model) : PcieFeatObj(model) {}
    qzmp::Sv<qzmp::PcieInfo> getPcieInfo() const override { return answer; }
    qzmp::Sv<qzmp::PcieSlotInfo> getPcieSlotInfo() const override { return slot; }
    qzmp::Sv<qzmp::PcieBandWidthData> getPcieBandWidthData(uint32_t id,
                                                           const qzmp::StartPciePerfParam &) const override {
        // Notes the id so the test can check that the caller's number arrives here unchanged.
        measured = id;
        return bandWidth;
    }
    // The three answers are returned by copy just as they stand, so a test sets the one it needs
    // before calling.
    qzmp::Sv<qzmp::PcieInfo> answer;
    qzmp::Sv<qzmp::PcieSlotInfo> slot;
    qzmp::Sv<qzmp::PcieBandWidthData> bandWidth;
    // Mutable because the getter that records it is const.
    mutable uint32_t measured = 0;
};

// A record in which every member the library reads succeeds. Maximum and current values differ (16
// and 8, 4 and 3), so a swapped pair is noticed.
qzmp::PcieInfo goodPcieInfo() {
    qzmp::PcieInfo v;
    v.vendorId = qzmp::Sv<uint32_t>::ok(0x1ed5);
    v.deviceId = qzmp::Sv<uint32_t>::ok(0x0301);
    v.subsystemVendorId = qzmp::Sv<uint32_t>::ok(0x1ed5);
    v.subsystemId = qzmp::Sv<uint32_t>::ok(0x1234);
    v.revisionId = qzmp::Sv<uint32_t>(qzmp::QZMP_FAILURE);  // not part of the record
    v.maxWidth = qzmp::Sv<uint32_t>::ok(16);
    v.curWidth = qzmp::Sv<uint32_t>::ok(8);
    v.maxGen = qzmp::Sv<uint32_t>::ok(4);
    v.curGen = qzmp::Sv<uint32_t>::ok(3);
    v.maxSpeed = qzmp::Sv<float>::ok(16.0f);
    v.curSpeed = qzmp::Sv<float>::ok(8.0f);
    return v;
}

TEST_F(DeviceIdentityEndToEnd, PciInfoOfTheDescriptionAndThePcieFeature) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *jd1 = byIndex(1);
    ASSERT_NE(jd1, nullptr);
    auto object = jd1->lock()->getDeviceObj();
    auto pcie = std::make_shared<ScriptedPcie>(object->coreModel);
    object->pcieFeat = pcie;

    pcie->answer = qzmp::Sv<qzmp::PcieInfo>::ok(goodPcieInfo());
    QzmlPciInfo info;
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_EQ(qzmlDeviceGetPciInfo(jd1, &info), QZML_SUCCESS);
    // The text has eight digits for the segment, while the lookup by address accepts four. The
    // scripted feature has no address, so this part comes from the driver's description.
    EXPECT_STREQ(info.sbdf, "00000000:5e:00.0");
    EXPECT_EQ(info.segment, 0u);
    EXPECT_EQ(info.bus, 0x5eu);
    EXPECT_EQ(info.device, 0u);
    // The device id is the high half and the vendor id the low half: 0x0301 and 0x1ed5 give
    // 0x03011ed5. The subsystem pair below is packed the same way.
    EXPECT_EQ(info.pciDeviceId, 0x03011ed5u);
    EXPECT_EQ(info.pciSubsystemId, 0x12341ed5u);
    // No source fills the bus width; the 0 shows that the call cleared the 0x5a pattern.
    EXPECT_EQ(info.busWidth, 0u);
    EXPECT_EQ(info.pciMaxSpeed, 16.0f);
    EXPECT_EQ(info.pciCurSpeed, 8.0f);
    EXPECT_EQ(info.pciMaxWidth, 16u);
    EXPECT_EQ(info.pciCurWidth, 8u);
    EXPECT_EQ(info.pciMaxGen, 4u);
    EXPECT_EQ(info.pciCurGen, 3u);
    for (int r : info.rsvd) EXPECT_EQ(r, 0);

    // Each failure leaves the whole record zero with the failing member's code.
    const struct {
        const char *what;
        std::function<void(qzmp::Sv<qzmp::PcieInfo> &)> spoil;
        QzmlReturn code;
    } cases[] = {
        {"record", [](auto &a) { a.state = qzmp::QZMP_NOT_FOUND; }, QZML_ERROR_NOT_FOUND},
        {"device id before vendor id",
         [](auto &a) {
             // Two members fail with different codes, and the one returned belongs to the device
             // id. That fixes the order in which the members are checked.
             a.value.vendorId.state = qzmp::QZMP_NOT_INITIALIZED;
             a.value.deviceId.state = qzmp::QZMP_TIMEOUT;
         },
         QZML_ERROR_TIMEOUT},
        {"vendor id", [](auto &a) { a.value.vendorId.state = qzmp::QZMP_NOT_INITIALIZED; }, QZML_ERROR_DRIVER_ACCESS},
        {"subsystem id", [](auto &a) { a.value.subsystemId.state = qzmp::QZMP_NOT_FOUND; }, QZML_ERROR_NOT_FOUND},
        {"current speed", [](auto &a) { a.value.curSpeed.state = qzmp::QZMP_NOT_SUPPORTED; }, QZML_ERROR_NOT_SUPPORTED},
        {"current generation", [](auto &a) { a.value.curGen.state = qzmp::QZMP_FAILURE; }, QZML_ERROR_UNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a good record again, so the failure of one case does not reach the
        // next.
        pcie->answer = qzmp::Sv<qzmp::PcieInfo>::ok(goodPcieInfo());
        c.spoil(pcie->answer);
        std::memset(&info, 0x5a, sizeof info);
        EXPECT_EQ(qzmlDeviceGetPciInfo(jd1, &info), c.code);
        const auto *bytes = reinterpret_cast<const unsigned char *>(&info);
        // Looks at the record byte by byte, so reserved fields, and any padding too, have to be
        // zero.
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof info, [](unsigned char b) { return b == 0; }));
    }

    // Without the feature: 4, a zero record and the log line of the operation.
    qztest::LogCapture log;
    object->pcieFeat.reset();
    std::memset(&info, 0x5a, sizeof info);
    EXPECT_EQ(qzmlDeviceGetPciInfo(jd1, &info), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(info.sbdf[0], 0);
    EXPECT_EQ(log.count("Feat not supported !"), 1u);
    EXPECT_EQ(log.count("getPciInfo"), 1u);
}

TEST_F(DeviceIdentityEndToEnd, SlotNameIsCutAndBandwidthIsWrittenOnSuccessOnly) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0);
    auto object = wb2->lock()->getDeviceObj();
    auto pcie = std::make_shared<ScriptedPcie>(object->coreModel);
    object->pcieFeat = pcie;

    qzmp::PcieSlotInfo slot;
    slot.slotId = qzmp::Sv<uint32_t>::ok(7);
    // 40 characters are more than the field holds: 31 are kept and the terminating zero follows,
    // which is why the text can be read back as a plain string.
    slot.slotName = qzmp::Sv<std::string>::ok(std::string(40, 's'));
    pcie->slot = qzmp::Sv<qzmp::PcieSlotInfo>::ok(slot);
    QzmlPciSlotInfo info;
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_EQ(qzmlDeviceGetPcieSlotInfo(wb2, &info), QZML_SUCCESS);
    EXPECT_EQ(info.slotId, 7u);
    EXPECT_EQ(std::string(info.slotName), std::string(31, 's'));
    for (uint32_t r : info.rsvd) EXPECT_EQ(r, 0u);
    slot.slotName.state = qzmp::QZMP_NOT_FOUND;
    // The feature holds a copy of slot, so a change to the local record has to be assigned again.
    pcie->slot = qzmp::Sv<qzmp::PcieSlotInfo>::ok(slot);
    EXPECT_EQ(qzmlDeviceGetPcieSlotInfo(wb2, &info), QZML_ERROR_NOT_FOUND);
    // The 7 of the call before is gone: a failed slot query clears the record.
    EXPECT_EQ(info.slotId, 0u);

    qzmp::PcieBandWidthData bw;
    qzmp::MasterSlaveBwMetrics m;
    // The counters differ in their decimal places, so a sum reveals its parts: 4001 is counter0 +
    // counter3, and 320 is counter1 + counter2.
    m.counter0 = qzmp::Sv<uint64_t>::ok(1);
    m.counter1 = qzmp::Sv<uint64_t>::ok(20);
    m.counter2 = qzmp::Sv<uint64_t>::ok(300);
    m.counter3 = qzmp::Sv<uint64_t>(qzmp::QZMP_FAILURE, 4000);  // its own state is not looked at
    bw.masterSlave = qzmp::Sv<qzmp::MasterSlaveBwMetrics>::ok(m);
    bw.total0 = qzmp::Sv<uint64_t>::ok(5);
    bw.total1 = qzmp::Sv<uint64_t>::ok(6);
    pcie->bandWidth = qzmp::Sv<qzmp::PcieBandWidthData>::ok(bw);
    QzmlPcieBandWidthData data;
    ASSERT_EQ(qzmlDeviceGetPcieBandWidthData(wb2, 9, &data), QZML_SUCCESS);
    EXPECT_EQ(pcie->measured, 9u);
    EXPECT_EQ(data.bandWidth0, 4001u);
    EXPECT_EQ(data.bandWidth1, 320u);
    EXPECT_EQ(data.value0, 5u);
    EXPECT_EQ(data.value1, 6u);

    qztest::LogCapture log;
    bw.masterSlave.state = qzmp::QZMP_TIMEOUT;
    pcie->bandWidth = qzmp::Sv<qzmp::PcieBandWidthData>::ok(bw);
    std::memset(&data, 0x5a, sizeof data);
    EXPECT_EQ(qzmlDeviceGetPcieBandWidthData(wb2, 9, &data), QZML_ERROR_TIMEOUT);
    // Here a failure leaves the caller's record alone, unlike the slot and PCI records, which are
    // zeroed.
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&data)[0], 0x5a);
    EXPECT_TRUE(log.all().empty());
}

}  // namespace
