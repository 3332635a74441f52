// The API device on its own: children, parent, type-dependent answers and the
// firmware version text, over device objects that were never initialised.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/fol/device_object.h"
#include "src/device.h"
#include "src/gpu.h"
#include "src/memory.h"
#include "src/vpu.h"
#include "tests/support/log_capture.h"

namespace {

using qzml::Device;

// Gives a Device an identity and nothing more: the base gets a null second argument, and
// initFeatObjs adds no features while reporting success. What a test reads successfully therefore
// comes from the DevCuid or from Device itself.
class BareObject final : public qzmp::DeviceObj {
public:
    explicit BareObject(const qzmp::DevCuid &cuid) : DeviceObj(cuid, nullptr) {}
    qzmp::Sv<int> initFeatObjs() override { return qzmp::Sv<int>::ok(0); }
};

// The uuid text becomes the device's key, while type and intId travel in the identity. The family
// is fixed to WB2, so tests that vary it build their own DevCuid. A parent passed here gives the
// child its way back; the tests still call addChild to put the child in the parent's list.
std::shared_ptr<Device> device(qzmp::DevType type, uint64_t intId, const std::string &uuid,
                               const std::shared_ptr<Device> &parent = nullptr) {
    qzmp::DevCuid cuid;
    cuid.type = type;
    cuid.arch = qzmp::DEV_ARCH_WB2;
    cuid.intId = intId;
    return Device::create(uuid, parent, type, std::make_shared<BareObject>(cuid), nullptr);
}

TEST(VersionText, ThreeDecimalParts) {
    const struct {
        uint32_t value;
        const char *text;
    } cases[] = {{10203, "1.2.3"}, {0, "0.0.0"}, {31415, "3.14.15"}, {4294967295u, "429496.72.95"}};
    // The value splits into pairs of decimal digits from the right, and a part loses its leading
    // zero: 10203 is 1, 02, 03 and prints as 1.2.3. The first part takes whatever is left, so the
    // largest 32-bit value gives 429496, 72 and 95.
    for (const auto &c : cases) EXPECT_EQ(qzml::versionToString(c.value), c.text) << c.value;
}

TEST(ApiDevice, MpcInstancesComeInInternalIdOrderAndTheFirstOfAKeyStays) {
    auto parent = device(qzmp::DEV_TYPE_MPCP, 1, "p");
    auto i7 = device(qzmp::DEV_TYPE_MPCI, 7, "i7", parent);
    auto i5 = device(qzmp::DEV_TYPE_MPCI, 5, "i5", parent);
    auto i6 = device(qzmp::DEV_TYPE_MPCI, 6, "i6", parent);
    // Shares the key of the first child but has the lowest internal id. Had it replaced or joined
    // that child, the list would change; instead addChild reports success and the list stays at
    // three.
    auto again = device(qzmp::DEV_TYPE_MPCI, 4, "i7", parent);
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    for (const auto &child : {i7, i5, i6, again}) {
        // Preset to a failure before each call, so that a success can only be one that addChild
        // wrote.
        code = QZML_ERROR_UNKNOWN;
        parent->addChild(child, &code);
        EXPECT_EQ(code, QZML_SUCCESS);
    }
    code = QZML_ERROR_UNKNOWN;
    const auto list = parent->getMpcInstances(&code);
    EXPECT_EQ(code, QZML_SUCCESS);
    ASSERT_EQ(list.size(), 3u);
    // Added as 7, 5, 6 and returned as 5, 6, 7: the order of insertion does not survive.
    EXPECT_EQ(list[0], i5);
    EXPECT_EQ(list[1], i6);
    EXPECT_EQ(list[2], i7);

    // A device that is no MPC parent has none.
    EXPECT_TRUE(i5->getMpcInstances(&code).empty());
    EXPECT_EQ(code, QZML_SUCCESS);
}

TEST(ApiDevice, ParentIsWeakAndGoneParentGives999) {
    QzmlReturn code = QZML_SUCCESS;
    auto gpu = device(qzmp::DEV_TYPE_PHY, 0, "g");
    EXPECT_EQ(gpu->getParent(&code), nullptr);
    EXPECT_EQ(code, QZML_ERROR_UNKNOWN);

    auto parent = device(qzmp::DEV_TYPE_MPCP, 1, "p");
    auto child = device(qzmp::DEV_TYPE_MPCI, 2, "c", parent);
    parent->addChild(child, &code);
    EXPECT_EQ(child->getParent(&code), parent);
    EXPECT_EQ(code, QZML_SUCCESS);

    // The child does not keep its parent alive; the parent keeps its child.
    std::weak_ptr<Device> watch = parent;
    std::weak_ptr<Device> watchChild = child;
    child.reset();
    // The test's own reference is gone, so the parent's list is what keeps the child alive here.
    EXPECT_FALSE(watchChild.expired());
    // This strong reference must be taken before the parent goes. Without it the child would die
    // with the parent's list, and nothing would be left to ask for its parent.
    auto kept = watchChild.lock();
    // Frees the parent at once because the child's link back is weak; a strong link would form a
    // cycle and the watch would not expire.
    parent.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(kept->getParent(&code), nullptr);
    EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
}

TEST(ApiDevice, TypeAndInternalIdComeFromTheIdentity) {
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    auto d = device(qzmp::DEV_TYPE_GDEV, 12, "g");
    EXPECT_EQ(d->getType(&code), 5u);
    EXPECT_EQ(code, QZML_SUCCESS);
    code = QZML_ERROR_UNKNOWN;
    EXPECT_EQ(d->getIntId(&code), 12u);
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(d->getKey(), "g");
    // A device over an uninitialised object still offers exactly one of each part.
    EXPECT_EQ(d->components<qzml::Gpu>().size(), 1u);
    EXPECT_EQ(d->components<qzml::Memory>().size(), 1u);
    EXPECT_EQ(d->components<qzml::Vpu>().size(), 1u);
}

TEST(ApiDevice, VirtualGpuHasNoRenderPathAndLogsNothing) {
    qztest::LogCapture log;
    QzmlReturn code = QZML_SUCCESS;
    auto d = device(qzmp::DEV_TYPE_MDEV, 3, "v");
    // The refusal is an empty path with its code and no log line, unlike getGpuPath on an
    // uninitialised object, which logs one.
    EXPECT_EQ(d->getRenderPath(&code), "");
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(log.all().empty());
}

// A device object that is not initialised answers state 5 (code 2); the
// version text is still the text of the value.
TEST(ApiDevice, UninitialisedObjectAnswers2) {
    qztest::LogCapture log;
    auto d = device(qzmp::DEV_TYPE_PHY, 0, "g");
    QzmlReturn code = QZML_SUCCESS;
    // The failed read leaves the value 0, whose text is the same as that of a real zero, so a
    // caller has to look at the code to tell the two apart.
    EXPECT_EQ(d->getQzBiosVersion(&code), "0.0.0");
    EXPECT_EQ(code, QZML_ERROR_DRIVER_ACCESS);
    EXPECT_TRUE(log.all().empty());  // firmware versions convert without logging

    code = QZML_SUCCESS;
    EXPECT_EQ(d->getGpuPath(&code), "");
    EXPECT_EQ(code, QZML_ERROR_DRIVER_ACCESS);
    EXPECT_EQ(log.count("Consuming mv with error, state = "), 1u);
    EXPECT_EQ(log.count("device.cpp"), 1u);
}

// The MPC capability cannot be read from an object that is not initialised:
// the word is 0 with that query's code.
TEST(ApiDevice, PropertyOfAnUnreadableDeviceIsZero) {
    QzmlReturn code = QZML_SUCCESS;
    auto d = device(qzmp::DEV_TYPE_MPCI, 2, "i");
    EXPECT_EQ(d->getProperty(&code), 0u);
    EXPECT_EQ(code, QZML_ERROR_DRIVER_ACCESS);
}

// The value follows the family, but the type can veto it: WB2 answers 22 for a GDEV and is refused
// for an MDEV. A refusal gives 0 together with its code.
TEST(ApiDevice, ComputeCapabilityByFamily) {
    const struct {
        qzmp::DevType type;
        qzmp::DevArch arch;
        uint32_t value;
        QzmlReturn code;
    } cases[] = {
        {qzmp::DEV_TYPE_PHY, qzmp::DEV_ARCH_LORM, 10, QZML_SUCCESS},
        {qzmp::DEV_TYPE_MPCI, qzmp::DEV_ARCH_WB1, 21, QZML_SUCCESS},
        {qzmp::DEV_TYPE_GDEV, qzmp::DEV_ARCH_WB2, 22, QZML_SUCCESS},
        {qzmp::DEV_TYPE_PHY, qzmp::DEV_ARCH_JD1, 31, QZML_SUCCESS},
        {qzmp::DEV_TYPE_PHY, qzmp::DEV_ARCH_UNKN, 0, QZML_ERROR_NOT_SUPPORTED},
        {qzmp::DEV_TYPE_MDEV, qzmp::DEV_ARCH_WB2, 0, QZML_ERROR_NOT_SUPPORTED},
    };
    for (const auto &c : cases) {
        qzmp::DevCuid cuid;
        cuid.type = c.type;
        cuid.arch = c.arch;
        auto d = Device::create("d", nullptr, c.type, std::make_shared<BareObject>(cuid), nullptr);
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        EXPECT_EQ(d->getVeskComputeCapability(&code), c.value) << c.arch;
        EXPECT_EQ(code, c.code) << c.arch;
    }
}

// An unknown family counts as supported, so just LORM and WB1 are ruled out by family. The other
// types in the table are refused even with a family that a physical GPU passes with.
TEST(ApiDevice, MonitoringOnlyOnPhysicalGpusOfNewerFamilies) {
    const struct {
        qzmp::DevType type;
        qzmp::DevArch arch;
        bool supported;
    } cases[] = {
        {qzmp::DEV_TYPE_PHY, qzmp::DEV_ARCH_WB2, true},   {qzmp::DEV_TYPE_PHY, qzmp::DEV_ARCH_JD1, true},
        {qzmp::DEV_TYPE_PHY, qzmp::DEV_ARCH_UNKN, true},  {qzmp::DEV_TYPE_PHY, qzmp::DEV_ARCH_LORM, false},
        {qzmp::DEV_TYPE_PHY, qzmp::DEV_ARCH_WB1, false},  {qzmp::DEV_TYPE_MPCP, qzmp::DEV_ARCH_WB2, false},
        {qzmp::DEV_TYPE_MPCI, qzmp::DEV_ARCH_WB2, false}, {qzmp::DEV_TYPE_GDEV, qzmp::DEV_ARCH_JD1, false},
    };
    for (const auto &c : cases) {
        qzmp::DevCuid cuid;
        cuid.type = c.type;
        cuid.arch = c.arch;
        auto d = Device::create("d", nullptr, c.type, std::make_shared<BareObject>(cuid), nullptr);
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        EXPECT_EQ(d->isPfmSupported(&code), c.supported) << c.type << " " << c.arch;
        // "No" is an answer here and not an error, so the code is success for both outcomes.
        EXPECT_EQ(code, QZML_SUCCESS);
    }
}

TEST(ApiDevice, VirtualGpuRefusesResets) {
    auto d = device(qzmp::DEV_TYPE_MDEV, 3, "v");
    QzmlReturn code = QZML_SUCCESS;
    // The call returns nothing, so the code is the sole sign of the refusal; it is preset to
    // success before each call to show that the call wrote it.
    d->reset(&code);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    code = QZML_SUCCESS;
    d->resetEventBuffer(&code);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
}

// An MPC parent has no topology feature: each topology operation logs the
// device's line under its own name and answers 4.
TEST(ApiDevice, TopologyOperationsWithoutTheFeatureLogUnderTheirOwnName) {
    auto parent = device(qzmp::DEV_TYPE_MPCP, 1, "p");
    const struct {
        const char *operation;
        std::function<void(Device &, QzmlReturn *)> call;
    } cases[] = {
        {"getTopologyLevel", [](Device &d, QzmlReturn *c) { EXPECT_EQ(d.getTopologyLevel("a", "b", c), 0u); }},
        {"getNicDevices", [](Device &d, QzmlReturn *c) { EXPECT_TRUE(d.getNicDevices(c).empty()); }},
        {"getP2pStatus", [](Device &d, QzmlReturn *c) { EXPECT_EQ(d.getP2pStatus(1, 2, 0, c), 0u); }},
    };
    for (const auto &c : cases) {
        // A fresh capture for each case keeps the lines of one operation out of the comparison for
        // the next.
        qztest::LogCapture log;
        QzmlReturn code = QZML_SUCCESS;
        c.call(*parent, &code);
        EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED) << c.operation;
        // The whole line but its time, thread and source line.
        std::vector<std::string> lines;
        // For example "[time] E/12 device.cpp:34:getNicDevices >> ..." becomes "E
        // device.cpp:*:getNicDevices >> ...". A line of another shape passes through unchanged and
        // then fails the comparison.
        for (const auto &line : log.all())
            lines.push_back(std::regex_replace(line, std::regex(R"(^\[[^\]]*\] E/[0-9]+ (.*):[0-9]+:)"), "E $1:*:"));
        EXPECT_EQ(lines,
                  std::vector<std::string>{std::string("E device.cpp:*:") + c.operation + " >> Feat not supported ! "});
    }
}

}  // namespace
