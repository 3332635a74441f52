// The device identity functions of the C interface on a simulated node of a
// WB2 and a JD1 GPU, through the library's own backend over the device model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/access_released.h"
#include "platform/cml/common/dev_cuid.h"
#include "platform/fol/device_object.h"
#include "sim/description.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "src/device.h"
#include "src/device_c_routines.h"
#include "src/gpu.h"
#include "src/handles.h"
#include "tests/support/log_capture.h"

namespace {

// Drives the device functions of the C interface against two simulated GPUs and checks return
// codes, written values and, on failure, which caller buffers stay untouched. A fixture scripts
// the driver's answers before any library exists; each test then opens the library itself, takes
// handles by index and calls the C functions. Where a driver answer would be awkward to produce, a
// test resolves the handle to its device object and puts a scripted feature in place of the real
// one, so the later C calls run the library's own checks and conversions on chosen states and
// values. Output variables are mostly preset to a marker, which tells a written zero from no write
// at all.
const char kWb2Uuid[] = "10111213-1415-1617-1819-1a1b1c1d1e1f";
// Sixteen consecutive byte values from 0x40 to 0x4f, which belong to the uuidSeed 0x40 that the
// fixture gives GPU 1; the other text starts at 0x10 in the same way. A changed seed needs a
// changed constant here.
const char kJd1Uuid[] = "40414243-4445-4647-4849-4a4b4c4d4e4f";

// The fixture leaves opening the library to the tests, because some of them add or replace driver
// handlers first. A test that shuts the library down itself must set the member back to null, or
// TearDown would shut it down a second time.
class DeviceIdentityEndToEnd : public ::testing::Test {
protected:
    // Runs after the member initialisers, so the kernel exists when it is installed into the node.
    // The lambdas capture the GPU number by value, since they are called long after the loop
    // variable is gone.
    DeviceIdentityEndToEnd() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.gpu({.addr = "0000:5e:00.0", .family = 4, .misc = {1}});
        node.install(kernel);
        for (unsigned n : {0u, 1u}) {
            auto &g = kernel->gpu(n);
            // Commands 61 and 57 are offered here without a handler. The display test installs one
            // for 61 on GPU 0, which leaves GPU 1 as its example of a GPU that cannot answer the
            // display query.
            g.offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(61, 1, 1).offer(57, 1, 1).offer(71, 0, 0);
            // Information ROM: the serial number, blank-padded.
            g.handle(32, 1, [n](qzsim::Bytes &d) {
                // Ten characters are copied without a terminator, one blank on each side. The
                // tests expect the eight characters between the blanks, so they cover the trimming
                // as well as the reading.
                const std::string serial = n == 0 ? " SN-WB2-0 " : " SN-JD1-1 ";
                std::memcpy(d.data(), serial.data(), serial.size());
                return 0u;
            });
            // Firmware versions; the last one is the board BIOS.
            g.handle(52, 1, [n](qzsim::Bytes &d) {
                // Six little-endian 32-bit values go to offsets 0 to 20. The sixth, at 4 * 5 = 20,
                // is replaced by the next statement, so that one must stay after the loop. The
                // version packs two decimal digits per lower part: 10203 reads as 1.2.3 and 31415
                // as 3.14.15.
                for (uint32_t i = 0; i < 6; ++i) qzsim::le::put32(d, 4 * i, 20001 + i);
                qzsim::le::put32(d, 20, n == 0 ? 10203u : 31415u);
                return 0u;
            });
            // Unlike the serial number, the name is copied with its terminator, hence the size
            // plus one.
            g.handle(71, 0, [n](qzsim::Bytes &d) {
                const std::string name = n == 0 ? "QZ Board W2" : "QZ Board J1";
                std::memcpy(d.data(), name.c_str(), name.size() + 1);
                return 0u;
            });
        }
        // The address in the description must agree with the one given to node.gpu above: bus 0x3b
        // for GPU 0 and 0x5e for GPU 1. The tests look devices up by this address and compare the
        // record's bus with it.
        kernel->gpu(0).handle(8, 2,
                              qzsim::description({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x10}));
        kernel->gpu(1).handle(8, 2,
                              qzsim::description({.node = 1, .sbdf = qzmp::makeSbdf(0, 0x5e, 0, 0), .uuidSeed = 0x40}));
    }

    // Runs after a failed assertion too, so a test that stops halfway still closes its library.
    // The null check covers a test whose start-up failed and one that has already shut down.
    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    // Uses EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns
    // a value. If the lookup fails without writing a handle, the caller gets null, so tests that
    // depend on the handle check it themselves.
    QzmlDevice *byIndex(unsigned index) {
        QzmlDevice *d = nullptr;
        EXPECT_EQ(qzmlLibraryInitDeviceByIndex(library, index, &d), QZML_SUCCESS);
        return d;
    }

    // Declared before the node, so it is constructed first and destroyed after it. The tests keep
    // using this pointer to add handlers, to clear the request log and to count what was sent.
    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    QzmlLibrary *library = nullptr;
};

// Finding a device by UUID or by PCI address must give the very pointer that the lookup by index
// gave: the comparisons are of handles, not of contents. That makes a handle usable as the
// identity of its device.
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
    EXPECT_EQ(qzmlLibraryInitDeviceByUuid(library, kJd1Uuid, &found), QZML_SUCCESS);
    EXPECT_EQ(found, jd1);
    EXPECT_EQ(qzmlLibraryInitDeviceByPciSbdf(library, "0000:3b:00.0", &found), QZML_SUCCESS);
    EXPECT_EQ(found, wb2);
    EXPECT_EQ(qzmlLibraryInitDeviceByPciSbdf(library, "0000:5e:00.0", &found), QZML_SUCCESS);
    EXPECT_EQ(found, jd1);

    // 99 is no index on this node, so a call that reports success without writing would be caught.
    unsigned index = 99;
    EXPECT_EQ(qzmlDeviceGetIndex(jd1, &index), QZML_SUCCESS);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(qzmlDeviceGetIndex(wb2, &index), QZML_SUCCESS);
    EXPECT_EQ(index, 0u);
}

// One description per device: what the access point read is what the core
// model keeps and the device object answers from, not a copy of it.
TEST_F(DeviceIdentityEndToEnd, TheDescriptionReadIsSharedNotCopied) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    for (unsigned index : {0u, 1u}) {
        SCOPED_TRACE(index);
        // Turns the C handle into the library's internal device, which gives the test access to
        // the core model behind the C functions.
        const auto device = qzml::resolve(byIndex(index));
        ASSERT_NE(device, nullptr);
        const auto &model = device->getDeviceObj()->coreModel;
        ASSERT_NE(model, nullptr);
        const auto kept = model->getDevDesc();
        const auto asked = model->queryDevDescShared();
        EXPECT_EQ(asked.state, qzmp::QZMP_OK);
        // Compares addresses: two equal copies would fail here. The UUID check at the end then
        // shows that the shared description is the right GPU's and not merely the same one
        // everywhere.
        EXPECT_EQ(asked.value.get(), kept.get());
        EXPECT_EQ(device->getDeviceObj()->getDevDesc().get(), kept.get());
        EXPECT_EQ(kept->uuid, index == 0 ? kWb2Uuid : kJd1Uuid);
    }
}

// Reads each text from the GPU whose value tells most. The paths are taken from GPU 1, because for
// GPU 0 a path built with a constant zero would look right; its render node is 128 + 1 = 129, as
// DRM numbers render nodes from 128.
TEST_F(DeviceIdentityEndToEnd, IdentityTexts) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0), *jd1 = byIndex(1);
    ASSERT_TRUE(wb2 && jd1);

    char text[64];
    ASSERT_EQ(qzmlDeviceGetUUID(wb2, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, kWb2Uuid);
    ASSERT_EQ(qzmlDeviceGetUUID(jd1, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, kJd1Uuid);

    ASSERT_EQ(qzmlDeviceGetName(wb2, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "QZ Board W2");
    ASSERT_EQ(qzmlDeviceGetName(jd1, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "QZ Board J1");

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

    // The serial number function takes the size before the buffer, the reverse of the other text
    // functions in this test.
    ASSERT_EQ(qzmlDeviceGetSerialNumber(jd1, sizeof text, text), QZML_SUCCESS);
    EXPECT_STREQ(text, "SN-JD1-1");
}

// The copy rules at the edge of the caller's buffer: the name needs its length
// plus one; a failed copy leaves the buffer as it was.
TEST_F(DeviceIdentityEndToEnd, TextBuffersAtTheirEdge) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0);
    ASSERT_NE(wb2, nullptr);

    // The name has 11 characters, so a size of 11 fails for want of the terminator and 12 is the
    // smallest that succeeds. The first character, still 'x' after the failure, shows that no
    // shortened text was written.
    const std::string name = "QZ Board W2";
    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(qzmlDeviceGetName(wb2, text, static_cast<int>(name.size())), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(qzmlDeviceGetName(wb2, text, static_cast<int>(name.size()) + 1), QZML_SUCCESS);
    EXPECT_EQ(std::string(text), name);

    std::memset(text, 'x', sizeof text);
    // A UUID text has 36 characters and needs 37 bytes. The size is signed, and a negative one
    // counts as too small, not as a huge buffer. The version "1.2.3" with 5 and the trimmed serial
    // number with 8 fail by the same missing byte; one marker check after the four calls covers
    // them together.
    EXPECT_EQ(qzmlDeviceGetUUID(wb2, text, 36), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(qzmlDeviceGetUUID(wb2, text, -1), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(qzmlDeviceGetQzBiosVersion(wb2, text, 5), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(qzmlDeviceGetSerialNumber(wb2, 8, text), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(qzmlDeviceGetSerialNumber(wb2, 9, text), QZML_SUCCESS);
    EXPECT_STREQ(text, "SN-WB2-0");
}

// A null handle and a null output give the same code, whichever of the two is missing. A handle
// that is not null but no longer valid gives a different one, as the test of the shut-down library
// shows.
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

// Asking twice for the GPU component of one device gives the same handle, while another device's
// component has its own. Callers may therefore compare component handles as they compare device
// handles.
TEST_F(DeviceIdentityEndToEnd, ComponentHandlesAreOnePerComponent) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0), *jd1 = byIndex(1);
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

    // Goes from the component handle back to the internal objects: the component's owner must be
    // the same device object that the device handle resolves to.
    auto gpu = qzml::resolve(g1);
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu->getOwner(), qzml::resolve(wb2));
    EXPECT_EQ(gpu->getIndex(), 0u);
}

// After shut-down every handle names a device that is gone.
TEST_F(DeviceIdentityEndToEnd, HandlesOfAShutDownLibraryGive999) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0);
    QzmlGpu *gpu = nullptr;
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    // Keeps TearDown from shutting the library down again.
    library = nullptr;

    char text[64];
    std::memset(text, 'x', sizeof text);
    // The outputs get values that no answer would produce, since a dead handle must be refused
    // before anything is written. The handle itself is still passed as a value, so the library has
    // to recognise it as dead, which it reports as an unknown error and not as an invalid
    // argument.
    unsigned index = 42;
    QzmlPciInfo info;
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
    auto listed = qzml::resolve(wb2);
    // The foreign device borrows the device object of GPU 0 and gets a real handle. The handle
    // therefore resolves and the device has a working object behind it; what is left to fail is
    // its search in the library's order.
    auto stranger = qzml::Device::create("99999999-0000-0000-0000-000000000000", nullptr, qzmp::DEV_TYPE_PHY,
                                         listed->getDeviceObj(), nullptr);
    QzmlDevice *handle = nullptr;
    ASSERT_EQ(qzml::getOrCreateDeviceHandle(&handle, stranger, qzml::handleEra()), QZML_SUCCESS);
    unsigned index = 42;
    EXPECT_EQ(qzmlDeviceGetIndex(handle, &index), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(index, 42u);

    // A mediated virtual GPU has no place in the order at all.
    auto virtualGpu = qzml::Device::create("88888888-0000-0000-0000-000000000000", listed, qzmp::DEV_TYPE_MDEV,
                                           listed->getDeviceObj(), nullptr);
    // The same handle variable is reused for the virtual GPU. Its code differs from the stranger's
    // on purpose: not supported for a kind of device that has no index, not found for a physical
    // one missing from the order.
    ASSERT_EQ(qzml::getOrCreateDeviceHandle(&handle, virtualGpu, qzml::handleEra()), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceGetIndex(handle, &index), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(index, 42u);
}

// Answers fan queries with values derived from the fan number: speed 10 + fan and 1000 + fan
// revolutions. A test can thus tell from the value which fan was asked. Count and speed state are
// public, so a test changes the answers between calls without replacing the feature again.
class ScriptedFans final : public qzmp::FanFeatObj {
public:
    explicit ScriptedFans(const std::shared_ptr<qzmp::CoreModel> &model) : FanFeatObj(model) {}
    qzmp::Sv<uint32_t> getFanCount() const override { return count; }
    // The value is passed along even when the state is a failure, which lets a test see whether
    // the C function writes the output of a failed query.
    qzmp::Sv<uint32_t> getFanSpeed(uint32_t fan) const override { return qzmp::Sv<uint32_t>(speedState, 10 + fan); }
    qzmp::Sv<uint32_t> getFanRpm(uint32_t fan) const override { return qzmp::Sv<uint32_t>::ok(1000 + fan); }
    qzmp::Sv<uint32_t> count = qzmp::Sv<uint32_t>::ok(2);
    qzmp::QzmpReturn speedState = qzmp::QZMP_OK;
};

// The C functions for a single fan look at the count first, so the outcome has several layers: a
// failed count gives its own code, a count of zero means not supported, an index at or past the
// count is an invalid argument, and only then is the fan itself read.
TEST_F(DeviceIdentityEndToEnd, FanValuesCheckTheFanIndexAgainstTheCount) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0);
    auto object = qzml::resolve(wb2)->getDeviceObj();
    auto fans = std::make_shared<ScriptedFans>(object->coreModel);
    object->fanFeat = fans;

    unsigned value = 77;
    EXPECT_EQ(qzmlDeviceCountFan(wb2, &value), QZML_SUCCESS);
    EXPECT_EQ(value, 2u);
    // Fan 1 answers 10 + 1 = 11, which shows that the index reaches the feature unchanged.
    EXPECT_EQ(qzmlDeviceGetFanSpeed(wb2, 1, &value), QZML_SUCCESS);
    EXPECT_EQ(value, 11u);
    EXPECT_EQ(qzmlDeviceGetFanRpm(wb2, 0, &value), QZML_SUCCESS);
    EXPECT_EQ(value, 1000u);

    value = 77;
    // With two fans the valid indices are 0 and 1, so 2 is the first one refused. The refusal
    // comes before the query and leaves the output alone.
    EXPECT_EQ(qzmlDeviceGetFanSpeed(wb2, 2, &value), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(value, 77u);
    // A failed speed is still written.
    fans->speedState = qzmp::QZMP_TIMEOUT;
    EXPECT_EQ(qzmlDeviceGetFanSpeed(wb2, 0, &value), QZML_ERROR_TIMEOUT);
    EXPECT_EQ(value, 10u);

    // No fans at all is reported as not supported although index 0 is also out of range: the zero
    // count is judged before the index.
    value = 77;
    fans->count = qzmp::Sv<uint32_t>::ok(0);
    EXPECT_EQ(qzmlDeviceGetFanRpm(wb2, 0, &value), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(value, 77u);
    // A failed count that still carries a value separates the two kinds of function. The fan query
    // stops with the count's code and writes nothing, while the count function returns the same
    // code and does write the 3.
    fans->count = qzmp::Sv<uint32_t>(qzmp::QZMP_NOT_FOUND, 3);
    EXPECT_EQ(qzmlDeviceGetFanRpm(wb2, 0, &value), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(qzmlDeviceCountFan(wb2, &value), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(value, 3u);

    qztest::LogCapture log;
    // Dropping the feature object stands for a device without fans support. The count function
    // then writes 0, and the log line carries the name of the operation, which is how the log
    // tells one missing feature from another.
    object->fanFeat.reset();
    EXPECT_EQ(qzmlDeviceCountFan(wb2, &value), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(value, 0u);
    const auto lines = log.matching("Feat not supported !");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("getFanCount"), std::string::npos);
}

// The two GPUs were given different families, and the expected pairs are 2.2 and 3.1. The tests on
// the virtual GPU, the state range and the properties need nothing more than the same open
// library.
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
    auto listed = qzml::resolve(wb2);
    auto virtualGpu = qzml::Device::create("88888888-0000-0000-0000-000000000000", listed, qzmp::DEV_TYPE_MDEV,
                                           listed->getDeviceObj(), nullptr);
    QzmlDevice *vh = nullptr;
    ASSERT_EQ(qzml::getOrCreateDeviceHandle(&vh, virtualGpu, qzml::handleEra()), QZML_SUCCESS);
    // Nines differ from both real answers, so leftovers of the earlier calls cannot pass for an
    // untouched output.
    major = minor = 9;
    EXPECT_EQ(qzmlDeviceGetVeskComputeCapability(vh, &major, &minor), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(major, 9u);
    EXPECT_EQ(minor, 9u);

    // Its physical GPU's UUID; any other device has no such parent.
    char text[64];
    EXPECT_EQ(qzmlDeviceGetPhyDeviceUuid(vh, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, kWb2Uuid);
    // 36 bytes hold the characters of the parent's UUID but not the terminator, the same edge as
    // for a device's own UUID.
    EXPECT_EQ(qzmlDeviceGetPhyDeviceUuid(vh, text, 36), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(qzmlDeviceGetPhyDeviceUuid(wb2, text, sizeof text), QZML_ERROR_NOT_SUPPORTED);

    EXPECT_EQ(qzmlDeviceSetPerformanceState(wb2, 16), QZML_ERROR_INVALID_ARGUMENT);

    // MPC capable by its description, no links, no mediated types offered.
    QzmlDeviceProperty property;
    // All bits are set beforehand, so the expected 0x10 shows that the whole 64-bit value is
    // replaced and that bits are not merely added to what the caller had.
    property.value = ~0ull;
    EXPECT_EQ(qzmlDeviceGetProperty(wb2, &property), QZML_SUCCESS);
    EXPECT_EQ(property.value, 0x10u);
    bool link = true;
    EXPECT_EQ(qzml::isQzLinkSupported(wb2, &link), QZML_SUCCESS);
    EXPECT_FALSE(link);
}

// A reset closes the other GPU's kernel access for the reset command and opens
// it again; the other device answers afterwards through the same handle.
TEST_F(DeviceIdentityEndToEnd, ResetReopensTheOtherGpu) {
    // The reset command is offered on GPU 0 alone and before the library opens. The reset is asked
    // of that GPU, and the other one takes part only through its kernel access.
    kernel->gpu(0).offer(50, 1, 1).handle(50, 1, [](qzsim::Bytes &) { return 0u; });
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0), *jd1 = byIndex(1);
    // The open count is 2 before the reset and must be 2 again after it. A lower number would mean
    // that the other GPU was left closed, a higher one that an access was opened without closing
    // the old one.
    ASSERT_EQ(kernel->openCount(), 2u);

    qztest::LogCapture log;
    // Drops the requests made while the library started, so the loop below counts those of the
    // reset alone.
    kernel->clearLog();
    EXPECT_EQ(qzmlDeviceReset(wb2), QZML_SUCCESS);
    EXPECT_EQ(log.count("reinit device "), 1u);
    EXPECT_EQ(kernel->openCount(), 2u);
    unsigned resets = 0;
    for (const auto &r : kernel->requests())
        if (r.node == 0 && r.code == qzsim::kFrameCode && r.kind() == 2 && r.intfId() == 50) ++resets;
    EXPECT_EQ(resets, 1u);

    // The handle was taken before the reset and is not renewed: callers may keep their handles of
    // other devices across it.
    char text[64];
    ASSERT_EQ(qzmlDeviceGetName(jd1, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "QZ Board J1");
    EXPECT_EQ(qzmlDeviceReset(nullptr), QZML_ERROR_INVALID_ARGUMENT);
}

// The PCIe feature answers what the test sets; the rest of the device stays
// the simulated one.
class ScriptedPcie final : public qzmp::PcieFeatObj {
public:
    explicit ScriptedPcie(const std::shared_ptr<qzmp::CoreModel> &model) : PcieFeatObj(model) {}
    // A stored exception takes precedence over the answer, so a test must clear it before the
    // scripted record is returned again.
    qzmp::Sv<qzmp::PcieInfo> getPcieInfo() const override {
        if (thrown) std::rethrow_exception(thrown);
        return answer;
    }
    qzmp::Sv<qzmp::PcieSlotInfo> getPcieSlotInfo() const override { return slot; }
    qzmp::Sv<qzmp::PcieBandWidthData> getPcieBandWidthData(uint32_t id,
                                                           const qzmp::StartPciePerfParam &) const override {
        // Remembers the id that arrived, for the test to compare with the one it passed in. The
        // member is mutable because the overridden method is const.
        measured = id;
        return bandWidth;
    }
    qzmp::Sv<qzmp::PcieInfo> answer;
    std::exception_ptr thrown;  // what the record's query throws instead
    qzmp::Sv<qzmp::PcieSlotInfo> slot;
    qzmp::Sv<qzmp::PcieBandWidthData> bandWidth;
    mutable uint32_t measured = 0;
};

// A record in which the members that the C record uses are all readable. The subsystem vendor
// differs from the vendor in its lowest bit and the maximum values differ from the current ones,
// so exchanged members show up in the result.
qzmp::PcieInfo goodPcieInfo() {
    qzmp::PcieInfo v;
    v.vendorId = qzmp::Sv<uint32_t>::ok(QZ_PCI_VENDOR_ID);
    v.deviceId = qzmp::Sv<uint32_t>::ok(0x0301);
    v.subsystemVendorId = qzmp::Sv<uint32_t>::ok(QZ_PCI_VENDOR_ID ^ 1);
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

// Address fields come from the device description and the rest from the scripted feature. The
// address is written with an eight-digit segment, although the lookup by address elsewhere takes
// four digits.
TEST_F(DeviceIdentityEndToEnd, PciInfoOfTheDescriptionAndThePcieFeature) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *jd1 = byIndex(1);
    ASSERT_NE(jd1, nullptr);
    auto object = qzml::resolve(jd1)->getDeviceObj();
    auto pcie = std::make_shared<ScriptedPcie>(object->coreModel);
    object->pcieFeat = pcie;

    pcie->answer = qzmp::Sv<qzmp::PcieInfo>::ok(goodPcieInfo());
    QzmlPciInfo info;
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_EQ(qzmlDeviceGetPciInfo(jd1, &info), QZML_SUCCESS);
    EXPECT_STREQ(info.sbdf, "00000000:5e:00.0");
    EXPECT_EQ(info.segment, 0u);
    EXPECT_EQ(info.bus, 0x5eu);
    EXPECT_EQ(info.device, 0u);
    // The device id fills the upper 16 bits and the vendor id the lower 16: 0x0301 moved up is
    // 0x03010000, with the vendor id below it. The subsystem pair is packed in the same way.
    EXPECT_EQ(info.pciDeviceId, (0x0301u << 16) | QZ_PCI_VENDOR_ID);
    EXPECT_EQ(info.pciSubsystemId, (0x1234u << 16) | (QZ_PCI_VENDOR_ID ^ 1));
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
        // Starts again from a good record, since otherwise the damage of one case would still be
        // there in the next and could decide its code.
        pcie->answer = qzmp::Sv<qzmp::PcieInfo>::ok(goodPcieInfo());
        c.spoil(pcie->answer);
        std::memset(&info, 0x5a, sizeof info);
        EXPECT_EQ(qzmlDeviceGetPciInfo(jd1, &info), c.code);
        const auto *bytes = reinterpret_cast<const unsigned char *>(&info);
        // Looks at the raw bytes and not at the named fields, so a reserved field left with the
        // 0x5a marker would fail too.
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

// The C function leaves the whole record to the device, which writes it once:
// the answer, the same bytes whatever the caller's record held, or the zero
// record however the query ends, a throw included.
TEST_F(DeviceIdentityEndToEnd, PciRecordIsWrittenWholeHoweverTheQueryEnds) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *jd1 = byIndex(1);
    ASSERT_NE(jd1, nullptr);
    auto object = qzml::resolve(jd1)->getDeviceObj();
    auto pcie = std::make_shared<ScriptedPcie>(object->coreModel);

    // Fields not set below, such as segment, device and busWidth, stay zero and are part of the
    // expectation, because the comparison is made over the whole record.
    QzmlPciInfo expected{};
    std::strcpy(expected.sbdf, "00000000:5e:00.0");
    expected.bus = 0x5e;
    expected.pciDeviceId = (0x0301u << 16) | QZ_PCI_VENDOR_ID;
    expected.pciSubsystemId = (0x1234u << 16) | (QZ_PCI_VENDOR_ID ^ 1);
    expected.pciMaxSpeed = 16.0f;
    expected.pciCurSpeed = 8.0f;
    expected.pciMaxWidth = 16;
    expected.pciCurWidth = 8;
    expected.pciMaxGen = 4;
    expected.pciCurGen = 3;
    const QzmlPciInfo zero{};
    // Makes the same call on records prefilled with three different bytes. A byte that the library
    // leaves unwritten cannot match in all three rounds, so this finds gaps that a single fill
    // might hide.
    const auto writes = [&](QzmlReturn code, const QzmlPciInfo &record) {
        for (const int fill : {0x00, 0x5a, 0xff}) {
            SCOPED_TRACE(fill);
            QzmlPciInfo info;
            std::memset(&info, fill, sizeof info);
            EXPECT_EQ(qzmlDeviceGetPciInfo(jd1, &info), code);
            EXPECT_EQ(std::memcmp(&info, &record, sizeof info), 0);
        }
    };
    // Puts back the three things that a failure below may change: the feature itself, its answer
    // and the stored exception. The first call also installs the scripted feature, so it has to
    // come before the first check.
    const auto restore = [&] {
        object->pcieFeat = pcie;
        pcie->answer = qzmp::Sv<qzmp::PcieInfo>::ok(goodPcieInfo());
        pcie->thrown = nullptr;
    };
    restore();
    writes(QZML_SUCCESS, expected);

    // Two failures are thrown and three are answers or a missing feature. The thrown ones must
    // arrive as return codes, since a caller of the C interface cannot catch a C++ exception:
    // released access becomes a driver access error, exhausted memory an insufficient memory
    // error.
    const struct {
        const char *what;
        std::function<void()> spoil;
        QzmlReturn code;
    } failures[] = {
        {"released access", [&] { pcie->thrown = std::make_exception_ptr(qzmp::AccessReleased{}); },
         QZML_ERROR_DRIVER_ACCESS},
        {"memory running out", [&] { pcie->thrown = std::make_exception_ptr(std::bad_alloc{}); },
         QZML_ERROR_INSUFFICIENT_MEMORY},
        {"failed record", [&] { pcie->answer.state = qzmp::QZMP_TIMEOUT; }, QZML_ERROR_TIMEOUT},
        {"failed member", [&] { pcie->answer.value.maxWidth.state = qzmp::QZMP_FAILURE; }, QZML_ERROR_UNKNOWN},
        {"no feature", [&] { object->pcieFeat.reset(); }, QZML_ERROR_NOT_SUPPORTED},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.what);
        f.spoil();
        // Each failure is followed by a restored success, which shows that a failed or interrupted
        // query leaves nothing behind that alters the next answer.
        writes(f.code, zero);
        // The record's fixed part, kept by the device, is as it was.
        restore();
        writes(QZML_SUCCESS, expected);
    }
}

// The two functions treat failure differently: the slot function clears the caller's record, while
// the bandwidth function leaves it as it was. A caller that reuses its record must not expect the
// same from both.
TEST_F(DeviceIdentityEndToEnd, SlotNameIsCutAndBandwidthIsWrittenOnSuccessOnly) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0);
    auto object = qzml::resolve(wb2)->getDeviceObj();
    auto pcie = std::make_shared<ScriptedPcie>(object->coreModel);
    object->pcieFeat = pcie;

    qzmp::PcieSlotInfo slot;
    slot.slotId = qzmp::Sv<uint32_t>::ok(7);
    // Forty characters do not fit the record's name; 31 of them and the terminator are expected,
    // with a success code. Cutting the name is not an error here, unlike the text functions, which
    // refuse a buffer that is too small.
    slot.slotName = qzmp::Sv<std::string>::ok(std::string(40, 's'));
    pcie->slot = qzmp::Sv<qzmp::PcieSlotInfo>::ok(slot);
    QzmlPciSlotInfo info;
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_EQ(qzmlDeviceGetPcieSlotInfo(wb2, &info), QZML_SUCCESS);
    EXPECT_EQ(info.slotId, 7u);
    EXPECT_EQ(std::string(info.slotName), std::string(31, 's'));
    for (uint32_t r : info.rsvd) EXPECT_EQ(r, 0u);
    // The slot number is still readable, yet the result has slotId 0: one failed member discards
    // the whole record.
    slot.slotName.state = qzmp::QZMP_NOT_FOUND;
    pcie->slot = qzmp::Sv<qzmp::PcieSlotInfo>::ok(slot);
    EXPECT_EQ(qzmlDeviceGetPcieSlotInfo(wb2, &info), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(info.slotId, 0u);

    qzmp::PcieBandWidthData bw;
    qzmp::MasterSlaveBwMetrics m;
    // Each counter has its own decimal place, so a sum shows its parts. The result 4001 is
    // counter0 + counter3 (1 + 4000), and 320 is counter1 + counter2 (20 + 300).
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
    // Here the state of the whole group fails, which does count, unlike the state of the single
    // counter above. The timeout is returned and no log line is written.
    bw.masterSlave.state = qzmp::QZMP_TIMEOUT;
    pcie->bandWidth = qzmp::Sv<qzmp::PcieBandWidthData>::ok(bw);
    std::memset(&data, 0x5a, sizeof data);
    EXPECT_EQ(qzmlDeviceGetPcieBandWidthData(wb2, 9, &data), QZML_ERROR_TIMEOUT);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&data)[0], 0x5a);
    EXPECT_TRUE(log.all().empty());
}

// The display outputs of the driver's list: type code (type + 1), width,
// height and pixel clock in 100 kHz, each entry 18 bytes from offset 10.
qzsim::Handler displayOutputs(const std::vector<std::array<uint16_t, 4>> &outputs) {
    // The list is captured by value, so the handler stays valid after the caller's temporary list
    // is gone.
    return [outputs](qzsim::Bytes &d) {
        qzsim::le::put16(d, 0, static_cast<uint16_t>(outputs.size()));
        for (size_t i = 0; i < outputs.size(); ++i) {
            // Entry 0 starts at byte 10, entry 1 at 28 and entry 2 at 46. The five fields use the
            // first ten bytes of an entry, and the other eight are left as they came.
            const size_t e = 10 + 18 * i;
            qzsim::le::put32(d, e, outputs[i][0]);
            qzsim::le::put16(d, e + 4, outputs[i][1]);
            qzsim::le::put16(d, e + 6, outputs[i][2]);
            qzsim::le::put16(d, e + 8, outputs[i][3]);
        }
        return 0u;
    };
}

// Checks raw bytes, so reserved fields and unused records can be tested without naming their
// members. For a length of zero it returns true.
bool allZero(const void *p, size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

// The driver's list is filtered before it is numbered. Of the four entries the one with code 0 is
// dropped, so interface 1 is the driver's third entry and the count is 3. The count still includes
// the last one, although its specification cannot be given.
TEST_F(DeviceIdentityEndToEnd, DisplayInterfacesFromTheDriversList) {
    // Code 0 is no output; the unused entry past the count is not read.
    kernel->gpu(0).offer(61, 1, 1).handle(
        61, 1, displayOutputs({{2, 3840, 2160, 5940}, {0, 1, 1, 1}, {4, 1920, 1080, 1485}, {3, 3840, 2160, 1485}}));
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0), *jd1 = byIndex(1);

    unsigned count = 77;
    ASSERT_EQ(qzmlDeviceCountDisplayInterface(wb2, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 3u);

    QzmlDispIntfSpec spec;
    std::memset(&spec, 0x5a, sizeof spec);
    ASSERT_EQ(qzmlDeviceGetDisplayInterfaceSpec(wb2, 0, &spec), QZML_SUCCESS);
    EXPECT_EQ(spec.type, 1u);
    EXPECT_EQ(spec.width, 3840u);
    EXPECT_EQ(spec.height, 2160u);
    // The clock 5940 means 594 MHz. Over the standard 4400 by 2250 total pixels of this mode,
    // blanking included, that is 60 frames a second; the visible pixels alone would give about
    // 71.6. The next interface reaches 60 as well, with 148.5 MHz over 2200 by 1125.
    EXPECT_EQ(spec.maxRefreshRate, 60.0f);
    EXPECT_TRUE(allZero(spec.rsvd, sizeof spec.rsvd));
    ASSERT_EQ(qzmlDeviceGetDisplayInterfaceSpec(wb2, 1, &spec), QZML_SUCCESS);
    EXPECT_EQ(spec.type, 3u);
    EXPECT_EQ(spec.width, 1920u);
    EXPECT_EQ(spec.maxRefreshRate, 60.0f);

    // Failures write the zero record: an index past the list, an interface
    // whose clock reaches no rate, a GPU whose driver lists no display query.
    const struct {
        QzmlDevice *device;
        unsigned index;
        QzmlReturn code;
    } failures[] = {
        {wb2, 3, QZML_ERROR_INVALID_ARGUMENT}, {wb2, 2, QZML_ERROR_NOT_SUPPORTED}, {jd1, 0, QZML_ERROR_NOT_SUPPORTED}};
    for (const auto &f : failures) {
        SCOPED_TRACE(f.index);
        std::memset(&spec, 0x5a, sizeof spec);
        // A new capture for each case, so the expected count of one line belongs to that call
        // alone.
        qztest::LogCapture log;
        EXPECT_EQ(qzmlDeviceGetDisplayInterfaceSpec(f.device, f.index, &spec), f.code);
        EXPECT_TRUE(allZero(&spec, sizeof spec));
        EXPECT_EQ(log.count("Mv error, state = "), 1u);
    }
    // A failed display count is written as 0, which differs from the process counts further down:
    // those leave the caller's variable alone.
    EXPECT_EQ(qzmlDeviceCountDisplayInterface(jd1, &count), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(qzmlDeviceGetDisplayInterfaceSpec(wb2, 0, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetDisplayInterfaceSpec(nullptr, 0, &spec), QZML_ERROR_INVALID_ARGUMENT);

    // Without the feature: 4, the zero record and the operation's own line.
    qztest::LogCapture log;
    qzml::resolve(wb2)->getDeviceObj()->dispFeat.reset();
    std::memset(&spec, 0x5a, sizeof spec);
    EXPECT_EQ(qzmlDeviceGetDisplayInterfaceSpec(wb2, 0, &spec), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(allZero(&spec, sizeof spec));
    const auto lines = log.matching("Feat not supported !");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("getDisplayInterfaceSpec"), std::string::npos);
}

TEST_F(DeviceIdentityEndToEnd, EventBufferResetSendsTheClearCommand) {
    uint32_t status = 0;
    // The status is captured by reference, so the test can change the driver's answer between two
    // calls without installing another handler.
    kernel->gpu(1).offer(43, 1, 1).handle(43, 1, [&status](qzsim::Bytes &) { return status; });
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *jd1 = byIndex(1);
    kernel->clearLog();
    EXPECT_EQ(qzmlDeviceResetEventBuffer(jd1), QZML_SUCCESS);
    unsigned sent = 0;
    for (const auto &r : kernel->requests())
        if (r.code == qzsim::kFrameCode && r.kind() == 2 && r.intfId() == 43) sent += r.node == 1 ? 1 : 100;
    EXPECT_EQ(sent, 1u);

    status = 7;  // the driver timed out
    EXPECT_EQ(qzmlDeviceResetEventBuffer(jd1), QZML_ERROR_TIMEOUT);
    // The other GPU's driver does not offer the command.
    EXPECT_EQ(qzmlDeviceResetEventBuffer(byIndex(0)), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceResetEventBuffer(nullptr), QZML_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    library = nullptr;
    // Passes the old handle once more. It gives the unknown error, where null gave an invalid
    // argument just before, so callers can tell a stale handle from a missing one.
    EXPECT_EQ(qzmlDeviceResetEventBuffer(jd1), QZML_ERROR_UNKNOWN);
}

// Per-process answers scripted at the feature; the device and its C functions
// are the library's.
class ScriptedGpu final : public qzmp::GpuFeatObj {
public:
    explicit ScriptedGpu(const std::shared_ptr<qzmp::CoreModel> &model) : GpuFeatObj(model) {}
    qzmp::Sv<qzmp::ProcGpuUtilMap> getProcessUtilization(uint64_t lastSeen) const override {
        // Keeps each time stamp in order of arrival. The list shows both that the caller's value
        // is passed on unchanged and how many times the feature was queried.
        seen.push_back(lastSeen);
        return answer;
    }
    qzmp::Sv<qzmp::ProcGpuUtilMap> answer;
    mutable std::vector<uint64_t> seen;
};

class ScriptedMemory final : public qzmp::MemoryFeatObj {
public:
    explicit ScriptedMemory(const std::shared_ptr<qzmp::CoreModel> &model) : MemoryFeatObj(model) {}
    qzmp::Sv<qzmp::ProcMemUsageMap> getProcessMemoryUsage() const override { return answer; }
    qzmp::Sv<qzmp::ProcMemUsageMap> answer;
};

qzmp::ProcessMemoryUsage memoryOf(uint32_t pid, uint64_t total) {
    // The four further amounts are the total plus 1 to 4, so a record filled from the wrong member
    // would be off by a small, recognisable number.
    qzmp::ProcessMemoryUsage u;
    u.pid.set(pid);
    u.usedTotal = qzmp::Sv<uint64_t>(qzmp::QZMP_FAILURE, total);  // its own state is not looked at
    u.usedKind1.set(total + 1);
    u.usedKind2.set(total + 2);
    u.usedKind3.set(total + 3);
    u.usedKind4.set(total + 4);
    return u;
}

// Percentages n + 0.1, n + 1.1, ... n + 6.9 for the seven fields.
qzmp::ProcessGpuUtil utilOf(uint32_t pid, float n) {
    qzmp::ProcessGpuUtil u;
    u.pid.set(pid);
    // The whole parts run from n to n + 6, one per field, so a value names its source. The
    // fractions vary on purpose: for n = 20 the third field is 22.9, which becomes 22 when cut and
    // 23 when rounded.
    u.util1.set(n + 0.1f);
    u.util2.set(n + 1.5f);
    u.util3.set(n + 2.9f);
    u.util4.set(n + 3.2f);
    u.util5.set(n + 4.7f);
    u.util6.set(n + 5.0f);
    u.util7.set(n + 6.9f);
    return u;
}

// Follows the usual two steps of a caller: ask for the count, then pass an array of at least that
// size. The answer is given out of order, and the records must come back by ascending process id.
TEST_F(DeviceIdentityEndToEnd, ProcessMemoryCountThenFill) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0);
    auto object = qzml::resolve(wb2)->getDeviceObj();
    auto memory = std::make_shared<ScriptedMemory>(object->coreModel);
    object->memoryFeat = memory;
    memory->answer = qzmp::Sv<qzmp::ProcMemUsageMap>::ok(
        {{300, memoryOf(300, 3000)}, {100, memoryOf(100, 1000)}, {200, memoryOf(200, 2000)}});

    unsigned count = 0;
    ASSERT_EQ(qzmlDeviceCountProcessMemoryUsages(wb2, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 3u);

    QzmlProcessMemoryUsage usages[4];
    std::memset(usages, 0x5a, sizeof usages);
    // Room for two records when there are three is refused as a whole: the array is not filled
    // with the first two.
    EXPECT_EQ(qzmlDeviceGetProcessMemoryUsages(wb2, 2, usages), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(usages)[0], 0x5a);
    ASSERT_EQ(qzmlDeviceGetProcessMemoryUsages(wb2, 4, usages), QZML_SUCCESS);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(usages[i].pid, 100u * (i + 1));
        EXPECT_EQ(usages[i].usedMemory, 1000u * (i + 1));
        EXPECT_TRUE(allZero(usages[i].rsvd, sizeof usages[i].rsvd));
    }
    // The caller offered four records and three were needed. The spare one is cleared, so the
    // process id 0 in it marks the end for a caller who did not keep the count.
    EXPECT_TRUE(allZero(&usages[3], sizeof usages[3]));

    // A failed query writes nothing, neither count nor records.
    qztest::LogCapture log;
    memory->answer = qzmp::Sv<qzmp::ProcMemUsageMap>(qzmp::QZMP_TIMEOUT);
    count = 77;
    std::memset(usages, 0x5a, sizeof usages);
    EXPECT_EQ(qzmlDeviceCountProcessMemoryUsages(wb2, &count), QZML_ERROR_TIMEOUT);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(qzmlDeviceGetProcessMemoryUsages(wb2, 4, usages), QZML_ERROR_TIMEOUT);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(usages)[0], 0x5a);
    // One line for each of the two failed calls, with the number of the state in it.
    EXPECT_EQ(log.count("Mv error, state =  14 "), 2u);

    object->memoryFeat.reset();
    EXPECT_EQ(qzmlDeviceCountProcessMemoryUsages(wb2, &count), QZML_ERROR_NOT_SUPPORTED);
    // Without the feature the count also keeps its 77, whereas the fan count is set to 0 in the
    // same situation.
    EXPECT_EQ(count, 77u);
    const auto lines = log.matching("Feat not supported !");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("getProcessLevelMemoryInfo"), std::string::npos);

    EXPECT_EQ(qzmlDeviceCountProcessMemoryUsages(wb2, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetProcessMemoryUsages(wb2, 4, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetProcessMemoryUsages(nullptr, 4, usages), QZML_ERROR_INVALID_ARGUMENT);
}

TEST_F(DeviceIdentityEndToEnd, ProcessGpuUtilisationOrderAndTimeStamp) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *jd1 = byIndex(1);
    auto object = qzml::resolve(jd1)->getDeviceObj();
    auto gpu = std::make_shared<ScriptedGpu>(object->coreModel);
    object->gpuFeat = gpu;
    auto answer = qzmp::Sv<qzmp::ProcGpuUtilMap>::ok({{42, utilOf(42, 10.0f)}, {7, utilOf(7, 20.0f)}});
    // This failed member must not harm the answer, while a failed fifth one further down does. The
    // difference is whether the field is part of the C record.
    answer.value[7].util7.state = qzmp::QZMP_FAILURE;  // the seventh is not reported
    gpu->answer = answer;

    unsigned count = 0;
    ASSERT_EQ(qzmlDeviceCountProcessGpuUtilizations(jd1, 123456789012ull, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 2u);
    QzmlProcessGpuUtilization utils[3];
    std::memset(utils, 0x5a, sizeof utils);
    EXPECT_EQ(qzmlDeviceGetProcessGpuUtilizations(jd1, 1, 123456789012ull, utils), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(utils)[0], 0x5a);
    ASSERT_EQ(qzmlDeviceGetProcessGpuUtilizations(jd1, 3, 123456789012ull, utils), QZML_SUCCESS);
    // Three entries for three calls: the count, the refused call and the successful one each
    // queried the feature again. The size is thus checked against a fresh answer and not against
    // the earlier count, so a list that has grown in between is refused, not overrun.
    EXPECT_EQ(gpu->seen, (std::vector<uint64_t>{123456789012ull, 123456789012ull, 123456789012ull}));

    // Third, second, fourth, fifth, sixth, first, each cut toward zero.
    const struct {
        uint32_t pid;
        uint32_t values[6];
    } expected[] = {{7, {22, 21, 23, 24, 25, 20}}, {42, {12, 11, 13, 14, 15, 10}}};
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(utils[i].pid, expected[i].pid);
        for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(utils[i].utilization[k], expected[i].values[k]) << i << "," << k;
        EXPECT_TRUE(allZero(utils[i].rsvd, sizeof utils[i].rsvd));
    }
    EXPECT_TRUE(allZero(&utils[2], sizeof utils[2]));

    // One unreadable percentage of one process fails the whole answer.
    answer.value[42].util5.state = qzmp::QZMP_FILE_READ_FAILED;
    // The feature holds its own copy of the answer, so the change takes effect only once it is
    // assigned again.
    gpu->answer = answer;
    qztest::LogCapture log;
    count = 77;
    std::memset(utils, 0x5a, sizeof utils);
    // The count fails too, although counting would not need the percentages. Count and fill thus
    // agree on whether an answer is usable.
    EXPECT_EQ(qzmlDeviceCountProcessGpuUtilizations(jd1, 0, &count), QZML_ERROR_DRIVER_ACCESS);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(qzmlDeviceGetProcessGpuUtilizations(jd1, 3, 0, utils), QZML_ERROR_DRIVER_ACCESS);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(utils)[0], 0x5a);
    EXPECT_EQ(log.count("Consuming mv with error, state =  8 "), 2u);

    object->gpuFeat.reset();
    EXPECT_EQ(qzmlDeviceCountProcessGpuUtilizations(jd1, 0, &count), QZML_ERROR_NOT_SUPPORTED);
    const auto lines = log.matching("Feat not supported !");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("getProcessGpuUtilizations"), std::string::npos);
    EXPECT_EQ(qzmlDeviceCountProcessGpuUtilizations(nullptr, 0, &count), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetProcessGpuUtilizations(jd1, 3, 0, nullptr), QZML_ERROR_INVALID_ARGUMENT);
}

// The affinity texts of the simulated PCI function, read through the device's
// own affinity feature.
TEST_F(DeviceIdentityEndToEnd, AffinityOfThePciFunction) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *wb2 = byIndex(0);
    char text[16];
    ASSERT_EQ(qzmlDeviceGetCpuAffinityStringWithinNode(wb2, sizeof text, text), QZML_SUCCESS);
    EXPECT_STREQ(text, "0-7");
    ASSERT_EQ(qzmlDeviceGetMemoryAffinityStringWithinNode(wb2, sizeof text, text), QZML_SUCCESS);
    EXPECT_STREQ(text, "0");
    // The CPU list 0-7 sets the low eight bits, 0xFF, and the second word must be cleared although
    // no CPU falls in it; the nines show that it was written. For memory, node 0 is bit 0, hence
    // the value 1.
    unsigned long long words[2] = {9, 9};
    ASSERT_EQ(qzmlDeviceGetCpuAffinityWithinNode(wb2, 2, words), QZML_SUCCESS);
    EXPECT_EQ(words[0], 0xFFu);
    EXPECT_EQ(words[1], 0u);
    ASSERT_EQ(qzmlDeviceGetMemoryAffinityWithinNode(wb2, 1, words), QZML_SUCCESS);
    EXPECT_EQ(words[0], 1u);
}

// Serves the three affinity texts separately. The list feeds the CPU text function, the mask the
// CPU words, and the node both memory functions, so a test sets the one that its call reads.
class ScriptedAffinity final : public qzmp::AffinityFeatObj {
public:
    explicit ScriptedAffinity(const std::shared_ptr<qzmp::CoreModel> &model) : AffinityFeatObj(model) {}
    qzmp::Sv<std::string> getCpuAffinityList() const override { return list; }
    qzmp::Sv<std::string> getCpuAffinityMask() const override { return mask; }
    qzmp::Sv<std::string> getNumaNode() const override { return node; }
    qzmp::Sv<std::string> list, mask, node;
};

// Opens the library for every test and replaces the affinity feature of GPU 0 before the test body
// runs. Keeping the device object here lets a test also remove the feature later on.
class AffinityEndToEnd : public DeviceIdentityEndToEnd {
protected:
    void SetUp() override {
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        device = byIndex(0);
        object = qzml::resolve(device)->getDeviceObj();
        affinity = std::make_shared<ScriptedAffinity>(object->coreModel);
        object->affinityFeat = affinity;
    }
    // The words of a list text (through the memory function) or of a mask
    // text (through the CPU function), into `count` words preset to 0x5a5a...
    QzmlReturn words(const std::string &text, bool mask, unsigned count, std::vector<unsigned long long> *out) {
        (mask ? affinity->mask : affinity->node) = qzmp::Sv<std::string>::ok(text);
        // Sets the length and the marker anew on each call, so results of an earlier call cannot
        // remain in the array.
        out->assign(count, 0x5a5a5a5a5a5a5a5aull);
        return mask ? qzmlDeviceGetCpuAffinityWithinNode(device, count, out->data())
                    : qzmlDeviceGetMemoryAffinityWithinNode(device, count, out->data());
    }
    QzmlDevice *device = nullptr;
    std::shared_ptr<qzmp::DeviceObj> object;
    std::shared_ptr<ScriptedAffinity> affinity;
};

TEST_F(AffinityEndToEnd, TextsBecomeWords) {
    using W = std::vector<unsigned long long>;
    const W untouched(4, 0x5a5a5a5a5a5a5a5aull);
    // A list number n is bit n % 64 of word n / 64: 100 is bit 36 of word 1, 0x1000000000. An
    // unfinished range such as "4-" counts as its first number, while a reversed one fails. A mask
    // consists of 32-bit groups with the highest first, so in "1,00000000,00000001" the leading
    // group starts at bit 64. A group of nine digits or an empty one fails.
    const struct {
        const char *text;
        bool mask;
        QzmlReturn code;
        W words;  // all four words the caller gave
    } cases[] = {
        {"0", false, QZML_SUCCESS, {1, 0, 0, 0}},
        {"1", false, QZML_SUCCESS, {2, 0, 0, 0}},
        {"65", false, QZML_SUCCESS, {0, 2, 0, 0}},
        {"0-3,8", false, QZML_SUCCESS, {0x10F, 0, 0, 0}},
        {"0-3,100", false, QZML_SUCCESS, {0xF, 0x1000000000ull, 0, 0}},
        {"4-", false, QZML_SUCCESS, {0x10, 0, 0, 0}},
        {"0-3-7", false, QZML_SUCCESS, {1, 0, 0, 0}},
        {"62-65", false, QZML_SUCCESS, {0xC000000000000000ull, 3, 0, 0}},
        {"5-3", false, QZML_ERROR_UNKNOWN, untouched},
        {"", false, QZML_ERROR_UNKNOWN, untouched},
        {"99999999", false, QZML_ERROR_UNKNOWN, untouched},
        {"ff", true, QZML_SUCCESS, {0xFF, 0, 0, 0}},
        {"0000ffff,ffffffff", true, QZML_SUCCESS, {0xFFFFFFFFFFFFull, 0, 0, 0}},
        {"1,00000000,00000001", true, QZML_SUCCESS, {1, 1, 0, 0}},
        {"80000000,00000000,00000000,00000000", true, QZML_SUCCESS, {0, 0x8000000000000000ull, 0, 0}},
        {"", true, QZML_ERROR_UNKNOWN, untouched},
        {"ff,,ff", true, QZML_ERROR_UNKNOWN, untouched},
        {"123456789", true, QZML_ERROR_UNKNOWN, untouched},
        {"xyz", true, QZML_ERROR_UNKNOWN, untouched},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mask ? "mask " : "list ") + c.text);
        W out;
        EXPECT_EQ(words(c.text, c.mask, 4, &out), c.code);
        // Checked for failures as well: the marker must still be in all four words, so a text that
        // goes wrong in a later group leaves no partial result.
        EXPECT_EQ(out, c.words);
    }
}

TEST_F(AffinityEndToEnd, WordArrayShorterOrLongerThanTheResult) {
    std::vector<unsigned long long> out;
    // Bits 64 and 128 do not fit into one word and are dropped without an error. A caller with too
    // few words gets a success code and an incomplete result, so the number of words must come
    // from the size of the machine.
    EXPECT_EQ(words("0,64,128", false, 1, &out), QZML_SUCCESS);
    EXPECT_EQ(out, (std::vector<unsigned long long>{1}));
    EXPECT_EQ(words("1,00000000,00000001", true, 1, &out), QZML_SUCCESS);
    EXPECT_EQ(out, (std::vector<unsigned long long>{1}));
    unsigned long long one = 0;
    // Zero words is an invalid argument, unlike a length of zero for the text functions, which is
    // reported as an insufficient size.
    EXPECT_EQ(qzmlDeviceGetCpuAffinityWithinNode(device, 0, &one), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetMemoryAffinityWithinNode(device, 1, nullptr), QZML_ERROR_INVALID_ARGUMENT);
}

TEST_F(AffinityEndToEnd, EmptyTextsAreLogged) {
    qztest::LogCapture log;
    std::vector<unsigned long long> out;
    // The return codes are ignored here because the table test already covers them; what counts is
    // which of the two parsers wrote the line.
    words("", false, 1, &out);
    words("", true, 1, &out);
    const auto list = log.matching("affinity string is empty ");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0].find("affinityStringToUnsignedLong"), std::string::npos);
    const auto mask = log.matching("affinity bitmask is empty ");
    ASSERT_EQ(mask.size(), 1u);
    EXPECT_NE(mask[0].find("cpuAffinityBitmaskToUnsignedLong"), std::string::npos);
    // The list is handled piece by piece between the commas, with one log line each: "0-1" and
    // then "3".
    words("0-1,3", false, 1, &out);
    EXPECT_EQ(log.count("processing affinity string is  0-1 "), 1u);
    EXPECT_EQ(log.count("processing affinity string is  3 "), 1u);
}

// The text functions test the size first and then copy whatever the code.
TEST_F(AffinityEndToEnd, TextFunctionsCopyAlsoAfterAFailure) {
    // The text has nine characters, so nine bytes are refused and ten are enough.
    affinity->list = qzmp::Sv<std::string>::ok("0-7,16-23");
    char text[16];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(qzmlDeviceGetCpuAffinityStringWithinNode(device, 9, text), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(qzmlDeviceGetCpuAffinityStringWithinNode(device, 10, text), QZML_SUCCESS);
    EXPECT_STREQ(text, "0-7,16-23");
    // A success writes the text and its terminator and leaves the bytes after them. The failures
    // below clear the entire buffer instead.
    EXPECT_EQ(text[10], 'x');

    // A device in no NUMA node: 999 and an empty text; the words are not written.
    affinity->node = qzmp::Sv<std::string>(qzmp::QZMP_FAILURE, "-1");
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(qzmlDeviceGetMemoryAffinityStringWithinNode(device, sizeof text, text), QZML_ERROR_UNKNOWN);
    EXPECT_TRUE(allZero(text, sizeof text));
    unsigned long long word = 9;
    EXPECT_EQ(qzmlDeviceGetMemoryAffinityWithinNode(device, 1, &word), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(word, 9u);
    // A length of 0 always gives 6, whatever the code.
    EXPECT_EQ(qzmlDeviceGetMemoryAffinityStringWithinNode(device, 0, text), QZML_ERROR_INSUFFICIENT_SIZE);

    affinity->mask = qzmp::Sv<std::string>(qzmp::QZMP_FILE_READ_FAILED);
    EXPECT_EQ(qzmlDeviceGetCpuAffinityWithinNode(device, 1, &word), QZML_ERROR_DRIVER_ACCESS);
    EXPECT_EQ(word, 9u);

    // Without the feature: 4; the text buffer is cleared, the words are not.
    qztest::LogCapture log;
    object->affinityFeat.reset();
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(qzmlDeviceGetCpuAffinityStringWithinNode(device, sizeof text, text), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(allZero(text, sizeof text));
    EXPECT_EQ(qzmlDeviceGetCpuAffinityWithinNode(device, 1, &word), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(word, 9u);
    // One line for each of the two calls. The operation named for the words is the bitmask one, so
    // it appears only once.
    EXPECT_EQ(log.count("Feat not supported !"), 2u);
    EXPECT_EQ(log.count("getCpuAffinityBitmaskWithinNode"), 1u);
}

}  // namespace
