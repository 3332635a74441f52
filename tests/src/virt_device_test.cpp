// The virtual-GPU operations of the API device and their C functions over a
// scripted virtual feature: the type record, the counts, the type lists and
// the shape of the C calls.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/mdev/mdev_type.h"
#include "platform/fol/device_object.h"
#include "src/device.h"
#include "src/handles.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::MdevVirtType;
using qzmp::Sv;

// Tests the layer between the C calls for virtual GPUs and the objects that supply the data, with
// those objects replaced by doubles whose answers each test sets. A call goes from the handle to a
// `qzml::Device` and on to the scripted feature or device object; the answer comes back as a value
// with a state, and the state becomes the C return code. `Fixture` builds that chain and keeps it
// alive. Output memory is filled with a known pattern or number before many of the calls, so that
// a write, or the lack of one, can be seen.
const std::shared_ptr<qzmp::CoreModel> kNoVirtModel;

// Answers what the test puts in its members.
class ScriptedVirtual final : public qzmp::VirtualFeatObj {
public:
    // The overrides answer from the members alone, so a null model is enough for the base.
    ScriptedVirtual() : VirtualFeatObj(kNoVirtModel) {}
    Sv<std::vector<MdevVirtType>> getSupportedVirtTypes() const override { return supported; }
    Sv<std::vector<MdevVirtType>> getAvailableVirtTypes() const override { return available; }
    Sv<uint32_t> getAvailableInstances(const std::string &typeId) const override {
        // Both look-ups by type note the text they were given in the same list, so a test can
        // check what reached the feature and how often.
        asked.push_back(typeId);
        return freeInstances;
    }
    Sv<uint32_t> findVirtType(const std::string &typeId) const override {
        asked.push_back(typeId);
        return maxInstances;
    }
    Sv<MdevVirtType> getVirtType() const override { return type; }
    Sv<uint32_t> getVgpuId() const override { return vgpuId; }

    // Each answer starts as a success with an empty or zero value, so a test sets just the ones it
    // is about.
    Sv<std::vector<MdevVirtType>> supported = Sv<std::vector<MdevVirtType>>::ok({});
    Sv<std::vector<MdevVirtType>> available = Sv<std::vector<MdevVirtType>>::ok({});
    Sv<uint32_t> freeInstances = Sv<uint32_t>::ok(0);
    Sv<uint32_t> maxInstances = Sv<uint32_t>::ok(0);
    Sv<MdevVirtType> type = Sv<MdevVirtType>::ok({});
    Sv<uint32_t> vgpuId = Sv<uint32_t>::ok(0);
    // Mutable because the look-ups that append to it are const.
    mutable std::vector<std::string> asked;
};

// A device object that builds no features of its own: `initFeatObjs` only reports success, so
// `virtualFeat` is whatever the fixture puts there. The list of active virtual GPUs is answered
// here from a member.
class ScriptedVirtObject final : public qzmp::DeviceObj {
public:
    explicit ScriptedVirtObject(const qzmp::DevCuid &cuid) : DeviceObj(cuid, nullptr) {}
    Sv<int> initFeatObjs() override { return Sv<int>::ok(0); }
    Sv<std::vector<qzmp::DevCuid>> getVirtDevCuids() override { return active; }

    Sv<std::vector<qzmp::DevCuid>> active = Sv<std::vector<qzmp::DevCuid>>::ok({});
};

// A type record in which each member is a success. The numbers all differ (1920, 1080, 2048, 3, 5,
// 4, 2), so two fields swapped in the conversion would be noticed; tests for failures start from
// this record and spoil one member.
MdevVirtType fullType(const std::string &id, const std::string &name) {
    MdevVirtType t;
    t.typeId = Sv<std::string>::ok(id);
    t.name = Sv<std::string>::ok(name);
    t.deviceApi = Sv<std::string>::ok("vfio-pci");
    t.maxResolutionWidth = Sv<uint32_t>::ok(1920);
    t.maxResolutionHeight = Sv<uint32_t>::ok(1080);
    t.frameBuffer = Sv<uint32_t>::ok(2048);
    t.maxEncodeNum = Sv<uint32_t>::ok(3);
    t.maxDecodeNum = Sv<uint32_t>::ok(5);
    t.maxInstances = Sv<uint32_t>::ok(4);
    t.maxVirtualDisplay = Sv<uint32_t>::ok(2);
    return t;
}

// Compares every byte, so the reserved words have to be zero as well as the named fields.
bool allZero(const QzmlVirtType &t) {
    static const QzmlVirtType zero{};
    return std::memcmp(&t, &zero, sizeof t) == 0;
}

// One device with its doubles and a C handle to it. The handle does not keep the device alive:
// once `device` is reset, calls through `handle` fail, which one test below relies on.
struct Fixture {
    explicit Fixture(qzmp::DevType type = qzmp::DEV_TYPE_PHY, bool withFeature = true) {
        qzmp::DevCuid cuid;
        cuid.type = type;
        cuid.arch = qzmp::DEV_ARCH_WB2;
        object = std::make_shared<ScriptedVirtObject>(cuid);
        // Without the feature `virt` stays null, so a test that passes false must not script any
        // answers through it.
        if (withFeature) {
            virt = std::make_shared<ScriptedVirtual>();
            // The device object and the test share the same double, so answers changed after
            // construction still take effect.
            object->virtualFeat = virt;
        }
        device = qzml::Device::create("3f2504e0-4f89-11d3-9a0c-0305e82c3301", nullptr, type, object, nullptr);
        EXPECT_EQ(qzml::getOrCreateDeviceHandle(&handle, device, qzml::handleEra()), QZML_SUCCESS);
    }

    std::shared_ptr<ScriptedVirtObject> object;
    std::shared_ptr<ScriptedVirtual> virt;
    std::shared_ptr<qzml::Device> device;
    QzmlDevice *handle = nullptr;
};

TEST(VirtType, FieldsLandInTheirPlacesAndTextsAreCut) {
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    // Each text is longer than its field, which keeps room for the NUL: the 22 characters of the
    // identifier are cut to 15, the 40 of the name to 31, and the 19 of the device API to 15.
    MdevVirtType t = fullType("qzgpu-1234567890123456", std::string(40, 'n'));
    t.deviceApi = Sv<std::string>::ok("vfio-pci-mediated-x");
    // The code starts as an error, so the conversion has to write the success itself.
    const QzmlVirtType out = qzml::toQzmlVirtType(t, &code);
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_STREQ(out.typeId, "qzgpu-123456789");
    EXPECT_EQ(std::string(out.name), std::string(31, 'n'));
    EXPECT_STREQ(out.deviceApi, "vfio-pci-mediat");
    EXPECT_EQ(out.maxResolutionWidth, 1920u);
    EXPECT_EQ(out.maxResolutionHeight, 1080u);
    EXPECT_EQ(out.frameBuffer, 2048u);
    EXPECT_EQ(out.maxEncodeNum, 3u);
    EXPECT_EQ(out.maxDecodeNum, 5u);
    EXPECT_EQ(out.maxInstances, 4u);
    EXPECT_EQ(out.maxVirtualDisplay, 2u);
    for (uint32_t r : out.rsvd) EXPECT_EQ(r, 0u);
}

TEST(VirtType, AFailedMemberZeroesTheWholeRecordWithItsCode) {
    // `spoil` changes only the state of one member and leaves its value in place, so a zeroed
    // record proves that the state decides. `log` is the text expected exactly once in the log.
    struct Case {
        const char *member;
        std::function<void(MdevVirtType &)> spoil;
        QzmlReturn code;
        const char *log;
    };
    // The rows pair internal states with C codes: 8 gives driver access, 6 not supported, 7 not
    // found and 1 unknown. The wording of the log line differs too: the text members spoiled here
    // log "Mv error", the numeric ones "Consuming mv with error".
    const std::vector<Case> cases = {
        {"typeId", [](MdevVirtType &t) { t.typeId.state = qzmp::QZMP_FILE_READ_FAILED; }, QZML_ERROR_DRIVER_ACCESS,
         "Mv error, state =  8"},
        {"name", [](MdevVirtType &t) { t.name.state = qzmp::QZMP_NOT_SUPPORTED; }, QZML_ERROR_NOT_SUPPORTED,
         "Mv error, state =  6"},
        {"deviceApi", [](MdevVirtType &t) { t.deviceApi.state = qzmp::QZMP_NOT_FOUND; }, QZML_ERROR_NOT_FOUND,
         "Mv error, state =  7"},
        // A description without the option leaves the number unsupported.
        {"maxVirtualDisplay", [](MdevVirtType &t) { t.maxVirtualDisplay.state = qzmp::QZMP_NOT_SUPPORTED; },
         QZML_ERROR_NOT_SUPPORTED, "Consuming mv with error, state =  6"},
        {"maxResolutionWidth", [](MdevVirtType &t) { t.maxResolutionWidth.state = qzmp::QZMP_FAILURE; },
         QZML_ERROR_UNKNOWN, "Consuming mv with error, state =  1"},
    };
    for (const auto &c : cases) {
        // A fresh capture for each case keeps the lines of earlier cases out of the count.
        qztest::LogCapture log;
        MdevVirtType t = fullType("qzgpu-3", "QZV 2Q");
        c.spoil(t);
        QzmlReturn code = QZML_SUCCESS;
        EXPECT_TRUE(allZero(qzml::toQzmlVirtType(t, &code))) << c.member;
        EXPECT_EQ(code, c.code) << c.member;
        EXPECT_EQ(log.count(c.log), 1u) << c.member;
    }
}

TEST(VirtTypeList, ConversionStopsAtTheFirstFailedType) {
    Fixture f;
    // The broken type stands between two good ones, so the result shows both that the first is
    // kept and that the third is not reached.
    MdevVirtType broken = fullType("qzgpu-4", "QZV 4Q");
    broken.name = Sv<std::string>(qzmp::QZMP_FILE_READ_FAILED, "");
    f.virt->supported =
        Sv<std::vector<MdevVirtType>>::ok({fullType("qzgpu-3", "QZV 2Q"), broken, fullType("qzgpu-5", "QZV 8Q")});
    QzmlReturn code = QZML_SUCCESS;
    const auto list = f.device->getSupportedVirtualTypes(&code);
    EXPECT_EQ(code, QZML_ERROR_DRIVER_ACCESS);
    // The C++ call returns what it had converted before the failure together with the error code,
    // so a caller must look at the code and not just at the list.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].typeId, "qzgpu-3");

    // Through the C function the failure leaves the caller's array alone.
    QzmlVirtType types[3];
    std::memset(types, 0x5a, sizeof types);
    // Room for all three types rules out the array size as the reason for the refusal.
    EXPECT_EQ(qzmlDeviceGetSupportedVirtTypes(f.handle, types, 3), QZML_ERROR_DRIVER_ACCESS);
    EXPECT_EQ(static_cast<unsigned char>(types[0].typeId[0]), 0x5au);
}

// Counts travel in eight bits; a number past 255 reads 255, never a wrapped one.
TEST(VirtCounts, SaturateAt255) {
    // 255 is the last number that fits. Cut to eight bits, 256 would read 0 and 300 would read 44,
    // so these rows tell saturation from wrapping.
    const struct {
        uint32_t n;
        unsigned int want;
    } cases[] = {{0, 0}, {1, 1}, {255, 255}, {256, 255}, {300, 255}};
    for (const auto &c : cases) {
        Fixture f;
        // Default-built records are enough, because the counts depend on how many there are and
        // not on what they hold.
        f.virt->supported = Sv<std::vector<MdevVirtType>>::ok(std::vector<MdevVirtType>(c.n));
        f.virt->available = Sv<std::vector<MdevVirtType>>::ok(std::vector<MdevVirtType>(c.n));
        f.virt->maxInstances = Sv<uint32_t>::ok(c.n);
        f.virt->freeInstances = Sv<uint32_t>::ok(c.n);
        f.object->active = Sv<std::vector<qzmp::DevCuid>>::ok(std::vector<qzmp::DevCuid>(c.n));
        // Starting at 1 makes the row for 0 prove that a zero is really written.
        unsigned int count[5] = {1, 1, 1, 1, 1};
        EXPECT_EQ(qzmlDeviceCountSupportedVirtTypes(f.handle, &count[0]), QZML_SUCCESS);
        EXPECT_EQ(qzmlDeviceCountAvailVirtTypes(f.handle, &count[1]), QZML_SUCCESS);
        EXPECT_EQ(qzmlDeviceCountMaxVirtDevices(f.handle, "qzgpu-3", &count[2]), QZML_SUCCESS);
        EXPECT_EQ(qzmlDeviceCountAvailVirtDevices(f.handle, "qzgpu-3", &count[3]), QZML_SUCCESS);
        EXPECT_EQ(qzmlDeviceCountActiveVirtDevices(f.handle, &count[4]), QZML_SUCCESS);
        for (unsigned int got : count) EXPECT_EQ(got, c.want) << c.n;
    }
}

TEST(VirtCounts, AFailureWritesZeroWithTheMappedCode) {
    qztest::LogCapture log;
    Fixture f;
    // The failed states carry values on purpose: two records here, the number 9 next and two
    // identifiers after that. The list counts must come out as 0 and not 2, while the plain number
    // is treated differently, as checked below.
    f.virt->supported = Sv<std::vector<MdevVirtType>>(qzmp::QZMP_FILE_READ_FAILED, std::vector<MdevVirtType>(2));
    f.virt->maxInstances = Sv<uint32_t>(qzmp::QZMP_NOT_FOUND, 9);
    f.object->active = Sv<std::vector<qzmp::DevCuid>>(qzmp::QZMP_NOT_SUPPORTED, std::vector<qzmp::DevCuid>(2));
    unsigned int supported = 77, max = 77, active = 77;
    EXPECT_EQ(qzmlDeviceCountSupportedVirtTypes(f.handle, &supported), QZML_ERROR_DRIVER_ACCESS);
    EXPECT_EQ(qzmlDeviceCountMaxVirtDevices(f.handle, "qzgpu-9", &max), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(qzmlDeviceCountActiveVirtDevices(f.handle, &active), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(supported, 0u);
    // The value that comes with a failed state is passed on as it is.
    EXPECT_EQ(max, 9u);
    EXPECT_EQ(active, 0u);
    // The type identifier arrived unchanged and was looked up just once.
    EXPECT_EQ(f.virt->asked, std::vector<std::string>{"qzgpu-9"});
    // The list counts log under the name of their operation; the failed number is logged by a
    // different line.
    EXPECT_EQ(log.count("countSupportedVirtualTypes >> Mv error, state =  8"), 1u);
    EXPECT_EQ(log.count("countActiveVirtualDevices >> Mv error, state =  6"), 1u);
    EXPECT_EQ(log.count("Consuming mv with error, state =  7"), 1u);
}

TEST(VirtFeature, MissingFeatureGives4AndOneLogLineUnderTheOperation) {
    // `operation` is the name expected in the log line, which is not the name of the C function
    // being called.
    struct Case {
        const char *operation;
        std::function<QzmlReturn(QzmlDevice *)> call;
    };
    // Where a call has a number or a single record as output, its lambda turns the result into an
    // unknown error unless that output was zeroed. The one check on the code in the loop then
    // covers both the code and the written zero.
    const std::vector<Case> cases = {
        {"countSupportedVirtualTypes",
         [](QzmlDevice *d) {
             unsigned n = 9;
             auto c = qzmlDeviceCountSupportedVirtTypes(d, &n);
             return n == 0 ? c : QZML_ERROR_UNKNOWN;
         }},
        {"countAvailableVirtualTypes",
         [](QzmlDevice *d) {
             unsigned n = 9;
             auto c = qzmlDeviceCountAvailVirtTypes(d, &n);
             return n == 0 ? c : QZML_ERROR_UNKNOWN;
         }},
        {"countMaxVirtualDevices",
         [](QzmlDevice *d) {
             unsigned n = 9;
             auto c = qzmlDeviceCountMaxVirtDevices(d, "qzgpu-3", &n);
             return n == 0 ? c : QZML_ERROR_UNKNOWN;
         }},
        {"countAvailableVirtualDevices",
         [](QzmlDevice *d) {
             unsigned n = 9;
             auto c = qzmlDeviceCountAvailVirtDevices(d, "qzgpu-3", &n);
             return n == 0 ? c : QZML_ERROR_UNKNOWN;
         }},
        {"getSupportedVirtualTypes",
         [](QzmlDevice *d) {
             QzmlVirtType t[1];
             return qzmlDeviceGetSupportedVirtTypes(d, t, 1);
         }},
        {"getAvailableVirtualTypes",
         [](QzmlDevice *d) {
             QzmlVirtType t[1];
             return qzmlDeviceGetAvailVirtTypes(d, t, 1);
         }},
        {"getVirtType",
         [](QzmlDevice *d) {
             QzmlVirtType t;
             // Filled with ones first, so that only a real clearing of the record passes.
             std::memset(&t, 1, sizeof t);
             auto c = qzmlDeviceGetVirtType(d, &t);
             return allZero(t) ? c : QZML_ERROR_UNKNOWN;
         }},
        {"getVgpuId",
         [](QzmlDevice *d) {
             unsigned n = 9;
             auto c = qzmlDeviceGetVgpuId(d, &n);
             return n == 0 ? c : QZML_ERROR_UNKNOWN;
         }},
    };
    // One device without the feature serves all cases; only the log capture is renewed for each.
    Fixture f(qzmp::DEV_TYPE_MDEV, false);
    for (const auto &c : cases) {
        qztest::LogCapture log;
        EXPECT_EQ(c.call(f.handle), QZML_ERROR_NOT_SUPPORTED) << c.operation;
        // The total comes before the wording: one line and no more, so a failure logged again by a
        // second layer would be caught.
        ASSERT_EQ(log.size(), 1u) << c.operation;
        EXPECT_EQ(log.count(std::string(c.operation) + " >> Feat not supported !"), 1u) << c.operation;
    }
    // The active virtual GPUs are the device object's, not the feature's.
    unsigned int active = 9;
    // This call succeeds without the feature, with the empty list the scripted object starts with.
    EXPECT_EQ(qzmlDeviceCountActiveVirtDevices(f.handle, &active), QZML_SUCCESS);
    EXPECT_EQ(active, 0u);
}

TEST(VirtCShape, NullArgumentsGive3AndAGoneDeviceGives999WithNothingWritten) {
    Fixture f;
    // A real type is offered, so the calls that list types would have something to write if they
    // went ahead wrongly.
    f.virt->supported = Sv<std::vector<MdevVirtType>>::ok({fullType("qzgpu-3", "QZV 2Q")});
    unsigned int n = 0;
    QzmlVirtType t[1];
    // Room for one UUID entry of 37 bytes, 36 characters and the NUL.
    char uuids[40];
    QzmlDevice *out = nullptr;
    using Call = std::function<QzmlReturn(QzmlDevice *, bool)>;
    // Each call with the handle given and, when `nullOther`, its other pointer null.
    const std::vector<Call> calls = {
        [&](QzmlDevice *d, bool z) { return qzmlDeviceCountSupportedVirtTypes(d, z ? nullptr : &n); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceGetSupportedVirtTypes(d, z ? nullptr : t, 1); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceCountAvailVirtTypes(d, z ? nullptr : &n); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceGetAvailVirtTypes(d, z ? nullptr : t, 1); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceCountAvailVirtDevices(d, "qzgpu-3", z ? nullptr : &n); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceCountAvailVirtDevices(d, z ? nullptr : "qzgpu-3", &n); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceCountMaxVirtDevices(d, "qzgpu-3", z ? nullptr : &n); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceCountMaxVirtDevices(d, z ? nullptr : "qzgpu-3", &n); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceCountActiveVirtDevices(d, z ? nullptr : &n); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceGetActiveVirtDeviceUuids(d, z ? nullptr : uuids, 37, 1); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceGetVirtType(d, z ? nullptr : t); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceGetVgpuId(d, z ? nullptr : &n); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceInitVirtDevice(d, "x", z ? nullptr : &out); },
        [&](QzmlDevice *d, bool z) { return qzmlDeviceInitVirtDevice(d, z ? nullptr : "x", &out); },
    };
    // First a null handle with everything else valid, then a live handle with one null pointer.
    // Functions that take both a text and an output have two rows, one for each pointer.
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i](nullptr, false), QZML_ERROR_INVALID_ARGUMENT) << i;
        EXPECT_EQ(calls[i](f.handle, true), QZML_ERROR_INVALID_ARGUMENT) << i;
    }

    // Dropping the fixture's reference ends the device while the handle value stays in the
    // caller's hands. The outputs are then filled again, since the checks below are about them
    // being left alone.
    f.device.reset();
    n = 77;
    std::memset(t, 0x5a, sizeof t);
    std::memset(uuids, 0x5a, sizeof uuids);
    // All other arguments are valid this time, so the code can come only from the dead handle; it
    // differs from the one for a null handle.
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](f.handle, false), QZML_ERROR_UNKNOWN) << i;
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(static_cast<unsigned char>(t[0].name[0]), 0x5au);
    EXPECT_EQ(static_cast<unsigned char>(uuids[0]), 0x5au);
    EXPECT_EQ(out, nullptr);
}

TEST(VirtCShape, TypesFillNeedsRoomForTheWholeListAndClearsTheRest) {
    Fixture f;
    f.virt->available =
        Sv<std::vector<MdevVirtType>>::ok({fullType("qzgpu-3", "QZV 2Q"), fullType("qzgpu-4", "QZV 4Q")});
    QzmlVirtType types[3];
    std::memset(types, 0x5a, sizeof types);
    // Two types do not fit into one entry, and the call refuses instead of filling what it can;
    // the 0x5a in the first entry shows that nothing was copied.
    EXPECT_EQ(qzmlDeviceGetAvailVirtTypes(f.handle, types, 1), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(static_cast<unsigned char>(types[0].typeId[0]), 0x5au);
    EXPECT_EQ(qzmlDeviceGetAvailVirtTypes(f.handle, types, 3), QZML_SUCCESS);
    EXPECT_STREQ(types[0].typeId, "qzgpu-3");
    EXPECT_STREQ(types[1].typeId, "qzgpu-4");
    EXPECT_EQ(types[1].maxResolutionHeight, 1080u);
    // The third entry held 0x5a until the call, so the zeroes were written by it: entries past the
    // end of the list are cleared up to the size the caller gave.
    EXPECT_TRUE(allZero(types[2]));
}

}  // namespace
