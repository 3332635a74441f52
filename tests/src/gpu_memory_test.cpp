// The gpu and memory components over scripted feature objects, and the C
// functions' argument checks, written values and codes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/device_model_table.h"
#include "platform/cml/model_manager.h"
#include "platform/fol/device_object.h"
#include "platform/fol/objects/feat_objs.h"
#include "sim/node.h"
#include "src/device.h"
#include "src/gpu.h"
#include "src/handles.h"
#include "src/memory.h"
#include "tests/support/log_capture.h"
#include "tests/support/model_fakes.h"

namespace {

using qzmp::Sv;

// Feature objects keep a reference to the core model they were made with.
const std::shared_ptr<qzmp::CoreModel> kNoModel;

// Stands in for the driver below the gpu component: tests set the answers as plain fields, and the
// getters return them as they are at the time of the call. A Rig puts this and the other scripted
// features into a device object and builds a real Device on it, so a value set here passes through
// the component's rounding and checks, and often through the C function, before a test compares
// it. Counters and argument lists record what got through, which lets tests show that a refused
// request did not reach the feature.
struct ScriptedGpuFeat : qzmp::GpuFeatObj {
    ScriptedGpuFeat() : GpuFeatObj(kNoModel) {}
    Sv<qzmp::GpuStatus> getGpuStatus() const override { return status; }
    Sv<float> getEngineUtilization(uint32_t engine) const override {
        ++engineCalls;
        lastEngine = engine;
        return engineUtil;
    }
    Sv<float> getTemperature() const override { return temperature; }
    Sv<float> getVoltage() const override { return voltage; }
    Sv<uint64_t> getClock() const override { return clock; }
    // The component's getMaxClock takes its value from this call, so maxClock is in hertz.
    Sv<uint64_t> getGpuSpec() const override { return maxClock; }
    Sv<uint32_t> getHwrEventCounter() const override { return hwr; }
    Sv<float> getTemperatureLimitType0() const override { return limit0; }
    Sv<float> getTemperatureLimitType1() const override { return limit1; }
    Sv<uint32_t> getMpxCoreCount(uint64_t mask) const override {
        masks.push_back(mask);
        return mpx;
    }
    Sv<int> resetGpu() const override {
        ++resets;
        return resetResult;
    }
    Sv<int> resetHwErrorCounts(uint64_t kind) const override {
        counterTypes.push_back(kind);
        return Sv<int>::ok(0);
    }
    // Answers by type instead of from a field, so asking for the wrong type gives the wrong
    // number: 250 for the enforced limit, 300 for anything else.
    Sv<uint32_t> getPowerLimit(const qzmp::PowerLimitType &type) const override {
        limitTypes.push_back(type);
        return Sv<uint32_t>::ok(type == qzmp::POWER_LIMIT_ENFORCED ? 250u : 300u);
    }

    // An Sv carries a state beside its value. The status record has a state of its own, and so has
    // the gpuUtil inside it, so either level can be made to fail.
    Sv<qzmp::GpuStatus> status = Sv<qzmp::GpuStatus>::ok({});
    Sv<float> engineUtil = Sv<float>::ok(0), temperature = Sv<float>::ok(0), voltage = Sv<float>::ok(0);
    Sv<uint64_t> clock = Sv<uint64_t>::ok(0), maxClock = Sv<uint64_t>::ok(0);
    Sv<uint32_t> hwr = Sv<uint32_t>::ok(0), mpx = Sv<uint32_t>::ok(0);
    Sv<float> limit0 = Sv<float>::ok(0), limit1 = Sv<float>::ok(0);
    Sv<int> resetResult = Sv<int>::ok(0);
    // Mutable because the overridden methods are const yet have to record their calls.
    mutable int engineCalls = 0, resets = 0;
    // Starts outside the engine range 0 to 3, so an engine that was not passed on is noticed.
    mutable uint32_t lastEngine = 99;
    mutable std::vector<uint64_t> masks, counterTypes;
    mutable std::vector<uint32_t> limitTypes;
};

// The memory counterpart of ScriptedGpuFeat. It counts only the queries for the total and the
// maximum clock, the two that tests expect to be skipped in some cases.
struct ScriptedMemoryFeat : qzmp::MemoryFeatObj {
    ScriptedMemoryFeat() : MemoryFeatObj(kNoModel) {}
    Sv<uint64_t> getMemoryInfo() const override {
        ++totalCalls;
        return total;
    }
    Sv<uint64_t> getMemoryUsage() const override { return used; }
    Sv<uint64_t> getMemoryClock() const override { return clock; }
    Sv<uint64_t> getMaxMemoryClock() const override {
        ++maxClockCalls;
        return maxClock;
    }
    Sv<std::string> getMemoryVendor() const override { return vendor; }
    Sv<qzmp::MemoryEdc> getMemoryEdc() const override { return edc; }

    Sv<uint64_t> total = Sv<uint64_t>::ok(0), used = Sv<uint64_t>::ok(0);
    Sv<uint64_t> clock = Sv<uint64_t>::ok(0), maxClock = Sv<uint64_t>::ok(0);
    Sv<std::string> vendor = Sv<std::string>::ok("");
    // Each of the four counters inside has its own state besides the state of the record.
    Sv<qzmp::MemoryEdc> edc = Sv<qzmp::MemoryEdc>::ok({});
    mutable int totalCalls = 0, maxClockCalls = 0;
};

// Keeps the parameters of the queries, so tests can check how the C arguments were translated as
// well as what came back.
struct ScriptedEccFeat : qzmp::EccFeatObj {
    ScriptedEccFeat() : EccFeatObj(kNoModel) {}
    Sv<qzmp::EccPageRetirementCount> getRetiredPageCount() const override { return count; }
    Sv<qzmp::EccPageRetirementInfo> getRetiredPageInfo(const qzmp::QueryEccPageRetirementInfoParam &p) const override {
        infoParams.push_back(p);
        return pages;
    }
    Sv<qzmp::EccPendingErrorInfo> getPendingErrorInfo(const qzmp::QueryEccPendingErrorInfoParam &p) const override {
        pendingParams.push_back(p.count);
        return pending;
    }
    Sv<qzmp::EccModeInfo> getEccMode() const override { return mode; }
    Sv<int> setEccMode(const qzmp::EccMode &m) const override {
        // Recorded before the scripted result is returned, so a mode that the feature refuses
        // still appears in the list.
        setModes.push_back(m);
        return setResult;
    }
    Sv<uint64_t> getEccErrorCount(const qzmp::QueryEccErrorsParam &p) const override {
        errorParams.push_back(p);
        return errors;
    }

    Sv<qzmp::EccPageRetirementCount> count = Sv<qzmp::EccPageRetirementCount>::ok({});
    Sv<qzmp::EccPageRetirementInfo> pages = Sv<qzmp::EccPageRetirementInfo>::ok({});
    Sv<qzmp::EccPendingErrorInfo> pending = Sv<qzmp::EccPendingErrorInfo>::ok({});
    Sv<qzmp::EccModeInfo> mode = Sv<qzmp::EccModeInfo>::ok({});
    Sv<int> setResult = Sv<int>::ok(0);
    Sv<uint64_t> errors = Sv<uint64_t>::ok(0);
    mutable std::vector<qzmp::QueryEccPageRetirementInfoParam> infoParams;
    mutable std::vector<uint32_t> pendingParams, setModes;
    mutable std::vector<qzmp::QueryEccErrorsParam> errorParams;
};

// Refuses both queries unless told otherwise, which is what the tests of a physical GPU rely on;
// the mediated virtual GPU tests set real answers.
struct ScriptedVirtualFeat : qzmp::VirtualFeatObj {
    ScriptedVirtualFeat() : VirtualFeatObj(kNoModel) {}
    Sv<uint32_t> getVgpuUtil() const override { return util; }
    Sv<qzmp::GuestMemoryUsage> getGuestMemoryUsage() const override { return usage; }
    Sv<uint32_t> util = Sv<uint32_t>(qzmp::QZMP_NOT_SUPPORTED, 0);
    Sv<qzmp::GuestMemoryUsage> usage = Sv<qzmp::GuestMemoryUsage>(qzmp::QZMP_NOT_SUPPORTED);
};

// A device object without a driver behind it. Its feature objects are assigned from outside, and
// the description holds only what the components under test need.
class ScriptedObject final : public qzmp::DeviceObj {
public:
    ScriptedObject(const qzmp::DevCuid &cuid, std::string name)
        : DeviceObj(cuid, std::make_shared<qzmp::ModelManager>()), name_(std::move(name)) {
        // The description is made valid first; the core count inside then gets its own state.
        // Eight cores make 0xFF the widest acceptable MPX mask.
        desc_ = Sv<qzmp::DevDesc>::ok({});
        desc_.value.coreCount = Sv<uint32_t>::ok(8);
    }
    // Creates nothing and reports success, so the features assigned by the Rig stay in place.
    qzmp::Sv<int> initFeatObjs() override { return qzmp::Sv<int>::ok(0); }
    Sv<std::string> getDeviceName() override { return Sv<std::string>::ok(name_); }
    // Takes a whole Sv so that a test can also make the core count itself unavailable.
    void setCoreCount(Sv<uint32_t> cores) { desc_.value.coreCount = cores; }

private:
    std::string name_;
};

// One device of a type with scripted features; the mediated virtual GPU gets
// neither a GPU nor a memory feature, as its device object has none.
struct Rig {
    // The features are attached to the object before Device::create runs. The scripts themselves
    // already exist here, since member initialisers run ahead of the constructor body.
    explicit Rig(qzmp::DevType type, const std::string &name = "QZV A10") {
        qzmp::DevCuid cuid;
        cuid.type = type;
        cuid.arch = qzmp::DEV_ARCH_WB2;
        object = std::make_shared<ScriptedObject>(cuid, name);
        if (type != qzmp::DEV_TYPE_MDEV) {
            object->gpuFeat = gpuFeat;
            object->memoryFeat = memFeat;
            object->eccFeat = eccFeat;
        }
        object->virtualFeat = virtualFeat;
        device = qzml::Device::create("uuid", nullptr, type, object, nullptr);
    }
    // front() needs a component of this type to exist; the mediated virtual GPU has one too,
    // although it has no such feature.
    qzml::Gpu &gpu() { return *device->components<qzml::Gpu>().front(); }
    qzml::Memory &memory() { return *device->components<qzml::Memory>().front(); }
    // Registers the component under the current handle era, as the C functions expect. EXPECT is
    // used because a fatal assertion cannot return from a function with a result.
    QzmlGpu *gpuHandle() {
        QzmlGpu *h = nullptr;
        EXPECT_EQ(qzml::gpuHandleRegistry().getOrCreate(device->components<qzml::Gpu>().front(), qzml::handleEra(), &h),
                  QZML_SUCCESS);
        return h;
    }
    QzmlMemory *memoryHandle() {
        QzmlMemory *h = nullptr;
        EXPECT_EQ(
            qzml::memoryHandleRegistry().getOrCreate(device->components<qzml::Memory>().front(), qzml::handleEra(), &h),
            QZML_SUCCESS);
        return h;
    }

    std::shared_ptr<ScriptedGpuFeat> gpuFeat = std::make_shared<ScriptedGpuFeat>();
    std::shared_ptr<ScriptedMemoryFeat> memFeat = std::make_shared<ScriptedMemoryFeat>();
    std::shared_ptr<ScriptedEccFeat> eccFeat = std::make_shared<ScriptedEccFeat>();
    std::shared_ptr<ScriptedVirtualFeat> virtualFeat = std::make_shared<ScriptedVirtualFeat>();
    // Shared with the device, so changes made to the object after construction are seen by the
    // components.
    std::shared_ptr<ScriptedObject> object;
    std::shared_ptr<qzml::Device> device;
};

class GpuMemory : public ::testing::Test {
protected:
    // Sets a non-zero driver mode for every test here, since mode 0 turns off engine utilisation;
    // the one test of that case overrides it.
    GpuMemory() { node.driverMode("-1\n"); }
    qzsim::Node node;  // the module parameters the gpu reads
};

// ---- the gpu component ------------------------------------------------------

TEST_F(GpuMemory, MediatedVirtualGpuAnswers4SilentlyButGivesItsGuestUtilisation) {
    Rig rig(qzmp::DEV_TYPE_MDEV);
    rig.virtualFeat->util = Sv<uint32_t>::ok(37);
    qztest::LogCapture log;
    auto &gpu = rig.gpu();
    // The refused calls share one shape so that the same three expectations cover them: value 0,
    // code not supported, nothing logged.
    const std::vector<std::pair<const char *, std::function<uint64_t(QzmlReturn *)>>> gated = {
        {"utilization", [&](QzmlReturn *c) { return gpu.getUtilization(c); }},
        {"engine", [&](QzmlReturn *c) { return gpu.getEngineUtilization(c, 0); }},
        {"temperature", [&](QzmlReturn *c) { return gpu.getTemperature(c); }},
        {"clock", [&](QzmlReturn *c) { return gpu.getClock(c); }},
        {"max clock", [&](QzmlReturn *c) { return gpu.getMaxClock(c); }},
        {"voltage", [&](QzmlReturn *c) { return gpu.getVoltage(c); }},
        {"hwr", [&](QzmlReturn *c) { return gpu.getHwrEventCounter(c); }},
        {"reset",
         [&](QzmlReturn *c) {
             // reset has no result, so the wrapper supplies the 0 that the loop expects.
             gpu.reset(c);
             return 0u;
         }},
        {"threshold", [&](QzmlReturn *c) { return gpu.getTemperatureThreshold(c, 0); }},
        {"mpx", [&](QzmlReturn *c) { return gpu.getMpxCoreCount(c, 1); }},
        {"default limit", [&](QzmlReturn *c) { return gpu.getPowerManagementDefaultLimit(c); }},
        {"enforced limit", [&](QzmlReturn *c) { return gpu.getEnforcedPowerLimit(c); }},
    };
    for (const auto &[name, op] : gated) {
        // Starts as success, so the expected code can only come from the call.
        QzmlReturn code = QZML_SUCCESS;
        EXPECT_EQ(op(&code), 0u) << name;
        EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED) << name;
    }
    EXPECT_TRUE(log.all().empty());

    // Starts as an error for the opposite reason: the call must write success itself.
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    EXPECT_EQ(gpu.getGuestUtilization(&code), 37u);
    EXPECT_EQ(code, QZML_SUCCESS);

    // Kept out of the table because this refusal is logged, with the device type.
    gpu.resetHwErrorCounts(&code, 1);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    // The whole line is compared, including doubled blanks and the one at the end.
    EXPECT_EQ(log.take(), std::vector<std::string>{
                              "E resetHwErrorCounts >> current device type  4  not support reset hw error counts "});
}

TEST_F(GpuMemory, GuestUtilisationOfAPhysicalGpu) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    qztest::LogCapture log;
    QzmlReturn code = QZML_SUCCESS;
    // Here the feature exists but refuses, so the code comes from its state, 6 in the log.
    EXPECT_EQ(rig.gpu().getGuestUtilization(&code), 0u);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(log.count("Consuming mv with error, state =  6 "), 1u);

    // Taking the feature away after the device was built still has an effect, because the
    // component looks it up when called. The code stays the same; only the log line tells the two
    // cases apart.
    rig.object->virtualFeat.reset();
    log.clear();
    EXPECT_EQ(rig.gpu().getGuestUtilization(&code), 0u);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(log.take(), std::vector<std::string>{"E getGuestUtilization >> Feat not supported ! "});
}

// Hertz become megahertz by integer division before the state is considered, so a failed reading
// still delivers its number next to the error code. 999999 Hz gives 0, and a failed 2500000000
// gives 2500. 5000000000000000 Hz gives 5000000000, of which 32 bits keep 5000000000 - 4294967296
// = 705032704.
TEST_F(GpuMemory, ClocksAreMegahertzCutBeforeTheStateIsLookedAt) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    const struct {
        Sv<uint64_t> hz;
        uint32_t mhz;
        QzmlReturn code;
    } cases[] = {
        {Sv<uint64_t>::ok(1500000000), 1500, QZML_SUCCESS},
        {Sv<uint64_t>::ok(999999), 0, QZML_SUCCESS},
        {Sv<uint64_t>(qzmp::QZMP_FAILURE, 2500000000), 2500, QZML_ERROR_UNKNOWN},
        {Sv<uint64_t>::ok(5000000000000000ull), static_cast<uint32_t>(5000000000ull), QZML_SUCCESS},
    };
    for (const auto &c : cases) {
        rig.gpuFeat->clock = c.hz;
        rig.gpuFeat->maxClock = c.hz;
        rig.memFeat->clock = c.hz;
        rig.memFeat->maxClock = c.hz;
        // A code that no case expects, so a call that failed to write one would be noticed.
        QzmlReturn code = QZML_ERROR_TIMEOUT;
        EXPECT_EQ(rig.gpu().getClock(&code), c.mhz) << c.hz.value;
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(rig.memory().getClock(&code), c.mhz) << c.hz.value;
        EXPECT_EQ(code, c.code);
        // The component returns the maximum undivided into 32 bits: the last case gives the full
        // 5000000000 here, unlike getClock.
        EXPECT_EQ(rig.gpu().getMaxClock(&code), c.hz.value / 1000000) << c.hz.value;
        EXPECT_EQ(rig.memory().getMaxClock(&code), c.hz.value / 1000000) << c.hz.value;
    }
    // The C side keeps the low 32 bits of the maximum.
    rig.gpuFeat->maxClock = Sv<uint64_t>::ok(5000000000000000ull);
    unsigned int out = 0;
    EXPECT_EQ(qzmlGpuGetMaxClock(rig.gpuHandle(), &out), QZML_SUCCESS);
    EXPECT_EQ(out, static_cast<uint32_t>(5000000000ull));
}

// The decision rests on the device name alone. All clocks are scripted with good values, so the
// refusals cannot come from the features.
TEST_F(GpuMemory, MaxClocksOfTheUnreportedModelAnswer4WithoutALog) {
    Rig rig(qzmp::DEV_TYPE_PHY, qzmp::kMaxClockUnsupportedModel);
    rig.gpuFeat->clock = Sv<uint64_t>::ok(1200000000);
    rig.gpuFeat->maxClock = Sv<uint64_t>::ok(1800000000);
    rig.memFeat->maxClock = Sv<uint64_t>::ok(7000000000);
    qztest::LogCapture log;
    QzmlReturn code = QZML_SUCCESS;
    EXPECT_EQ(rig.gpu().getMaxClock(&code), 0u);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(rig.memory().getMaxClock(&code), 0u);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    // The memory component decides before it asks its feature.
    EXPECT_EQ(rig.memFeat->maxClockCalls, 0);
    // Only the maximum clocks are withheld; the current clock of the same model still works.
    EXPECT_EQ(rig.gpu().getClock(&code), 1200u);
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_TRUE(log.all().empty());
}

// Readings are cut toward zero and passed on as the bits of a signed number: -5.7 becomes -5, or
// 0xFFFFFFFB, and 71.9 becomes 71. A failed reading still overwrites the caller's 12345 with 0.
TEST_F(GpuMemory, TemperatureKeepsItsSignAndIsWrittenAfterAFailure) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    QzmlGpu *handle = rig.gpuHandle();
    const struct {
        Sv<float> reading;
        uint32_t bits;
        QzmlReturn code;
    } cases[] = {
        {Sv<float>::ok(-5.7f), 0xFFFFFFFBu, QZML_SUCCESS},
        {Sv<float>::ok(71.9f), 71u, QZML_SUCCESS},
        {Sv<float>(qzmp::QZMP_NOT_SUPPORTED, 0.0f), 0u, QZML_ERROR_NOT_SUPPORTED},
        {Sv<float>::ok(1e30f), 0x7FFFFFFFu, QZML_SUCCESS},  // a wild reading saturates
    };
    for (const auto &c : cases) {
        rig.gpuFeat->temperature = c.reading;
        unsigned int out = 12345;
        EXPECT_EQ(qzmlGpuGetTemperature(handle, &out), c.code) << c.reading.value;
        EXPECT_EQ(out, c.bits) << c.reading.value;
    }
}

TEST_F(GpuMemory, UtilisationChecksTheStatusRecordFirst) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    rig.gpuFeat->status.value.gpuUtil = Sv<float>::ok(87.6f);
    qztest::LogCapture log;
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    // Cut, not rounded: 87.6 gives 87.
    EXPECT_EQ(rig.gpu().getUtilization(&code), 87u);
    EXPECT_EQ(code, QZML_SUCCESS);

    // The utilisation inside the record is still valid at 87.6, so the 0 below shows that the
    // state of the record is tested first.
    rig.gpuFeat->status.state = qzmp::QZMP_NOT_INITIALIZED;
    EXPECT_EQ(rig.gpu().getUtilization(&code), 0u);
    // State 5, not initialised, reaches the caller as a driver access error.
    EXPECT_EQ(code, QZML_ERROR_DRIVER_ACCESS);
    EXPECT_EQ(log.take(), std::vector<std::string>{"E getUtilization >> Mv error, state =  5 "});
}

TEST_F(GpuMemory, EngineUtilisation) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    rig.gpuFeat->engineUtil = Sv<float>::ok(42.9f);
    QzmlGpu *handle = rig.gpuHandle();
    unsigned int out = 7;
    EXPECT_EQ(qzmlGpuGetEngineUtilization(handle, 3, &out), QZML_SUCCESS);
    EXPECT_EQ(out, 42u);
    EXPECT_EQ(rig.gpuFeat->lastEngine, 3u);
    out = 7;
    // Engines run from 0 to 3. The C function refuses 4 before it writes, so out keeps its 7.
    EXPECT_EQ(qzmlGpuGetEngineUtilization(handle, 4, &out), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(out, 7u);

    // The MPC parent's feature refuses: its state is logged and passed on.
    Rig parent(qzmp::DEV_TYPE_MPCP);
    parent.gpuFeat->engineUtil = Sv<float>(qzmp::QZMP_NOT_SUPPORTED, 0);
    qztest::LogCapture log;
    QzmlReturn code = QZML_SUCCESS;
    EXPECT_EQ(parent.gpu().getEngineUtilization(&code, 1), 0u);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(log.take('E'), std::vector<std::string>{"E getEngineUtilization >> Mv error, state =  6 "});
}

TEST_F(GpuMemory, EngineUtilisationIsNotAskedWithDriverModeZero) {
    // Set before the Rig is built, so the mode is in place whenever the gpu reads it.
    node.driverMode("0\n");
    Rig rig(qzmp::DEV_TYPE_PHY);
    qztest::LogCapture log;
    QzmlReturn code = QZML_SUCCESS;
    EXPECT_EQ(rig.gpu().getEngineUtilization(&code, 0), 0u);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    // The zero comes from the component itself; the feature was not asked.
    EXPECT_EQ(rig.gpuFeat->engineCalls, 0);
    EXPECT_TRUE(log.take('E').empty());
}

// The feature offers the same 850.8 for each device type, so a difference in the answers can only
// come from the component's check of the type.
TEST_F(GpuMemory, VoltageOnlyForPhysicalGpusAndMpcParents) {
    for (auto type : {qzmp::DEV_TYPE_PHY, qzmp::DEV_TYPE_MPCP, qzmp::DEV_TYPE_MPCI, qzmp::DEV_TYPE_GDEV}) {
        Rig rig(type);
        rig.gpuFeat->voltage = Sv<float>::ok(850.8f);
        qztest::LogCapture log;
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        const bool served = type == qzmp::DEV_TYPE_PHY || type == qzmp::DEV_TYPE_MPCP;
        EXPECT_EQ(rig.gpu().getVoltage(&code), served ? 850u : 0u) << type;
        EXPECT_EQ(code, served ? QZML_SUCCESS : QZML_ERROR_NOT_SUPPORTED) << type;
        EXPECT_TRUE(log.all().empty());
    }
}

// With eight cores, bits 0 to 7 are valid. 0x81 names the first and last core and passes; 0x100 is
// one bit too far and bit 63 much too far. An empty mask is refused as well.
TEST_F(GpuMemory, MpxMaskMustNameCountedCores) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    rig.gpuFeat->mpx = Sv<uint32_t>::ok(24);
    const struct {
        uint64_t mask;
        uint32_t count;
        QzmlReturn code;
    } cases[] = {
        {0, 0, QZML_ERROR_INVALID_ARGUMENT},
        {0xFF, 24, QZML_SUCCESS},
        {0x100, 0, QZML_ERROR_INVALID_ARGUMENT},
        {0x8000000000000000ull, 0, QZML_ERROR_INVALID_ARGUMENT},
        {0x81, 24, QZML_SUCCESS},
    };
    for (const auto &c : cases) {
        QzmlReturn code = QZML_SUCCESS;
        EXPECT_EQ(rig.gpu().getMpxCoreCount(&code, c.mask), c.count) << c.mask;
        EXPECT_EQ(code, c.code) << c.mask;
    }
    // Only the two accepted masks got as far as the feature, unchanged.
    EXPECT_EQ(rig.gpuFeat->masks, (std::vector<uint64_t>{0xFF, 0x81}));

    // Without a core count the mask cannot be checked, so the state of the count becomes the
    // answer, even for a mask that was acceptable before.
    rig.object->setCoreCount(Sv<uint32_t>(qzmp::QZMP_NOT_SUPPORTED, 0));
    QzmlReturn code = QZML_SUCCESS;
    EXPECT_EQ(rig.gpu().getMpxCoreCount(&code, 1), 0u);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
}

TEST_F(GpuMemory, ThresholdsAndPowerLimitsPickTheirType) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    rig.gpuFeat->limit0 = Sv<float>::ok(95.5f);
    rig.gpuFeat->limit1 = Sv<float>::ok(105.2f);
    QzmlGpu *handle = rig.gpuHandle();
    unsigned int out = 0;
    EXPECT_EQ(qzmlGpuGetTemperatureThreshold(handle, 0, &out), QZML_SUCCESS);
    EXPECT_EQ(out, 95u);
    EXPECT_EQ(qzmlGpuGetTemperatureThreshold(handle, 1, &out), QZML_SUCCESS);
    EXPECT_EQ(out, 105u);
    // A fresh value that the refused call must leave alone.
    out = 9;
    EXPECT_EQ(qzmlGpuGetTemperatureThreshold(handle, 2, &out), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(out, 9u);
    QzmlReturn code = QZML_SUCCESS;
    // The component checks the type on its own too, so callers that bypass the C function are also
    // covered.
    EXPECT_EQ(rig.gpu().getTemperatureThreshold(&code, 2), 0u);
    EXPECT_EQ(code, QZML_ERROR_INVALID_ARGUMENT);

    EXPECT_EQ(qzmlGpuGetPowerManagementDefaultLimit(handle, &out), QZML_SUCCESS);
    EXPECT_EQ(out, 300u);
    EXPECT_EQ(qzmlGpuGetEnforcedPowerLimit(handle, &out), QZML_SUCCESS);
    EXPECT_EQ(out, 250u);
    // The default limit was asked first, as type 3, then the enforced one as type 2.
    EXPECT_EQ(rig.gpuFeat->limitTypes, (std::vector<uint32_t>{3, 2}));
}

// Counter types 1 to 255 are accepted and both ends are tried, along with their neighbours 0 and
// 256. The range check belongs to the C function, the device type check to the component, and each
// logs under its own name.
TEST_F(GpuMemory, ResetHwErrorCountsChecksTheCounterTypeAndTheDeviceType) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    QzmlGpu *handle = rig.gpuHandle();
    qztest::LogCapture log;
    EXPECT_EQ(qzmlGpuResetHwErrorCounts(handle, 0), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlGpuResetHwErrorCounts(handle, 256), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"E qzmlGpuResetHwErrorCounts >> input counter type  0  is invalid ",
                                        "E qzmlGpuResetHwErrorCounts >> input counter type  256  is invalid "}));
    EXPECT_EQ(qzmlGpuResetHwErrorCounts(handle, 1), QZML_SUCCESS);
    EXPECT_EQ(qzmlGpuResetHwErrorCounts(handle, 255), QZML_SUCCESS);
    // The refused 0 and 256 are absent, so the range check stops them before the feature.
    EXPECT_EQ(rig.gpuFeat->counterTypes, (std::vector<uint64_t>{1, 255}));

    Rig parent(qzmp::DEV_TYPE_MPCP);
    QzmlReturn code = QZML_SUCCESS;
    parent.gpu().resetHwErrorCounts(&code, 1);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(log.take(), std::vector<std::string>{
                              "E resetHwErrorCounts >> current device type  2  not support reset hw error counts "});
    // The device type is tested before the feature is called.
    EXPECT_TRUE(parent.gpuFeat->counterTypes.empty());
}

// Unlike resetting the error counts, a reset of this device type is handed to the feature, and the
// feature's own refusal reaches the caller.
TEST_F(GpuMemory, GpuResetPassesTheFeatureState) {
    Rig rig(qzmp::DEV_TYPE_MPCI);
    rig.gpuFeat->resetResult = Sv<int>(qzmp::QZMP_NOT_SUPPORTED, 0);
    EXPECT_EQ(qzmlGpuReset(rig.gpuHandle()), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(rig.gpuFeat->resets, 1);
}

// A query holds the gpu component alone: the component keeps what its feature
// runs on, so a device (and its device object) dropped meanwhile, as a
// shut-down on another thread drops them, leaves the query its core model.
TEST_F(GpuMemory, GpuHeldPastItsDeviceStillReachesItsCoreModel) {
    // This test uses a real WB2 feature over a real core model; only the ports below it are
    // scripted.
    auto script = std::make_shared<modeltest::Script>();
    script->answer<qzmp::QueryTemperatureCmd>(Sv<float>::ok(47.0f), "QueryTemperatureCmd");
    qzmp::DevCuid cuid;
    cuid.type = qzmp::DEV_TYPE_PHY;
    cuid.arch = qzmp::DEV_ARCH_WB2;
    auto object = std::make_shared<ScriptedObject>(cuid, "QZV A10");
    object->coreModel = std::make_shared<qzmp::CoreModel>(cuid, modeltest::fakePorts(script));
    // The feature is built on the model afterwards, so an uninitialised model ends the test here.
    ASSERT_EQ(object->coreModel->init().state, qzmp::QZMP_OK);
    object->gpuFeat = std::make_shared<qzmp::Wb2GpuFeatObj>(object->coreModel);
    auto device = qzml::Device::create("uuid", nullptr, qzmp::DEV_TYPE_PHY, object, nullptr);
    const std::shared_ptr<qzml::Gpu> gpu = device->components<qzml::Gpu>().front();
    // After both resets the test holds only the gpu, so the feature's core model can be alive only
    // through what the component keeps.
    device.reset();
    object.reset();

    QzmlReturn code = QZML_ERROR_UNKNOWN;
    EXPECT_EQ(gpu->getTemperature(&code), 47u);
    EXPECT_EQ(code, QZML_SUCCESS);
    // Exactly one command reached the ports, so the 47 was fetched after the device had gone and
    // not remembered from earlier.
    EXPECT_EQ(script->calls, std::vector<std::string>{"0:QueryTemperatureCmd"});
}

// ---- the memory component ---------------------------------------------------

TEST_F(GpuMemory, MediatedVirtualGpuMemory) {
    Rig rig(qzmp::DEV_TYPE_MDEV);
    // The record lists the used bytes first and the total second: 3 MiB of 8 MiB.
    rig.virtualFeat->usage = Sv<qzmp::GuestMemoryUsage>::ok({Sv<uint64_t>::ok(3u << 20), Sv<uint64_t>::ok(8u << 20)});
    qztest::LogCapture log;
    QzmlReturn code = QZML_SUCCESS;
    EXPECT_EQ(rig.memory().getTotal(&code), 0u);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(rig.memory().getVendor(&code), "");
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    const QzmlMemoryEdcCounter edc = rig.memory().getMemEdcCounter(&code);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    // A refused query returns a zeroed structure, not leftover contents.
    EXPECT_EQ(edc.edcCounter[0] | edc.edcCounter[3], 0u);
    EXPECT_TRUE(log.all().empty());

    EXPECT_EQ(rig.memory().getGuestTotal(&code), 8u << 20);
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(rig.memory().getGuestUsed(&code), 3u << 20);
    EXPECT_EQ(code, QZML_SUCCESS);
    unsigned int percent = 0;
    EXPECT_EQ(qzmlMemoryGetGuestUtilization(rig.memoryHandle(), &percent), QZML_SUCCESS);
    // 3 * 100 / 8 is 37.5, cut to 37.
    EXPECT_EQ(percent, 37u);

    // The ECC functions need an ECC feature, which a virtual GPU has not.
    unsigned int current = 5, pending = 5;
    EXPECT_EQ(qzmlMemoryGetEccMode(rig.memoryHandle(), &current, &pending), QZML_ERROR_NOT_SUPPORTED);
    // Both outputs are cleared although the call fails, so the caller's 5 does not survive.
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(pending, 0u);
    EXPECT_EQ(log.take(), std::vector<std::string>{"E getEccMode >> Feat not supported ! "});
}

// The scripted guest usage refuses by default, so the record as a whole fails and its used field
// is not consulted.
TEST_F(GpuMemory, GuestMemoryOfAPhysicalGpuFailsOnTheRecord) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    qztest::LogCapture log;
    QzmlReturn code = QZML_SUCCESS;
    EXPECT_EQ(rig.memory().getGuestUsed(&code), 0u);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(log.take(), std::vector<std::string>{"E getGuestUsed >> Mv error, state =  6 "});
}

// The percentage is cut, so 3 of 7 gives 42. The 64 GiB case exceeds 32 bits and must still give
// 80. A total of zero is an error instead of a division, and failures leave the caller's 1234 in
// place, unlike the temperature call. When the used amount fails, the total is not requested at
// all, hence the expected 0 calls.
TEST_F(GpuMemory, MemoryUtilisation) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    QzmlMemory *handle = rig.memoryHandle();
    const struct {
        Sv<uint64_t> used, total;
        QzmlReturn code;
        unsigned int percent;
        int totalCalls;
    } cases[] = {
        {Sv<uint64_t>::ok(3), Sv<uint64_t>::ok(7), QZML_SUCCESS, 42, 1},
        {Sv<uint64_t>::ok(7), Sv<uint64_t>::ok(7), QZML_SUCCESS, 100, 1},
        {Sv<uint64_t>::ok(64ull << 30), Sv<uint64_t>::ok(80ull << 30), QZML_SUCCESS, 80, 1},
        {Sv<uint64_t>::ok(3), Sv<uint64_t>::ok(0), QZML_ERROR_UNKNOWN, 1234, 1},
        {Sv<uint64_t>(qzmp::QZMP_NOT_INITIALIZED, 3), Sv<uint64_t>::ok(7), QZML_ERROR_DRIVER_ACCESS, 1234, 0},
        {Sv<uint64_t>::ok(3), Sv<uint64_t>(qzmp::QZMP_FAILURE, 7), QZML_ERROR_UNKNOWN, 1234, 1},
    };
    for (const auto &c : cases) {
        rig.memFeat->used = c.used;
        rig.memFeat->total = c.total;
        // Counted afresh for each case, as the feature is shared by the whole loop.
        rig.memFeat->totalCalls = 0;
        unsigned int percent = 1234;
        EXPECT_EQ(qzmlMemoryGetUtilization(handle, &percent), c.code) << c.used.value << "/" << c.total.value;
        EXPECT_EQ(percent, c.percent);
        EXPECT_EQ(rig.memFeat->totalCalls, c.totalCalls);
    }
}

TEST_F(GpuMemory, EdcCountersAreAllOrNothing) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    // A reference into the script, so changes made through it later affect the next query.
    auto &edc = rig.memFeat->edc.value;
    edc = {Sv<uint32_t>::ok(1), Sv<uint32_t>::ok(2), Sv<uint32_t>::ok(3), Sv<uint32_t>::ok(4)};
    QzmlMemoryEdcCounter out{};
    EXPECT_EQ(qzmlMemoryGetEdcCounter(rig.memoryHandle(), &out), QZML_SUCCESS);
    EXPECT_EQ(std::vector<uint32_t>(out.edcCounter, out.edcCounter + 4), (std::vector<uint32_t>{1, 2, 3, 4}));

    // The failed counter still carries a 3 and its three neighbours are good, yet the whole result
    // must be zero.
    edc.edcCounter2 = Sv<uint32_t>(qzmp::QZMP_NOT_SUPPORTED, 3);
    qztest::LogCapture log;
    EXPECT_EQ(qzmlMemoryGetEdcCounter(rig.memoryHandle(), &out), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(std::vector<uint32_t>(out.edcCounter, out.edcCounter + 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(log.count("Consuming mv with error, state =  6 "), 1u);
}

TEST_F(GpuMemory, VendorIsCopiedOnlyWhenItFits) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    rig.memFeat->vendor = Sv<std::string>::ok("Hynix");
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // Five characters need six bytes with the terminator, so 5 is one short. The buffer is left
    // untouched instead of receiving a shortened name.
    EXPECT_EQ(qzmlMemoryGetVendor(rig.memoryHandle(), 5, buffer), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(qzmlMemoryGetVendor(rig.memoryHandle(), 6, buffer), QZML_SUCCESS);
    EXPECT_STREQ(buffer, "Hynix");
    EXPECT_EQ(buffer[6], 'x');  // zeroed over the given length only
}

// The feature reports the current mode and a flag, while the C function reports the mode after the
// next boot. The flag inverts the current mode: current 1 with flag 1 gives pending 0, and current
// 0 with flag 1 gives pending 1.
TEST_F(GpuMemory, EccModeAndSelectors) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    QzmlMemory *handle = rig.memoryHandle();
    const struct {
        uint32_t current;
        uint8_t pendingByte;
        unsigned int pending;
    } modes[] = {{1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 0}};
    for (const auto &m : modes) {
        rig.eccFeat->mode = Sv<qzmp::EccModeInfo>::ok({static_cast<qzmp::EccMode>(m.current), m.pendingByte});
        // Both start at 9, which is no valid mode, so an output that was not written is noticed.
        unsigned int current = 9, pending = 9;
        EXPECT_EQ(qzmlMemoryGetEccMode(handle, &current, &pending), QZML_SUCCESS);
        EXPECT_EQ(current, m.current);
        EXPECT_EQ(pending, m.pending) << m.current << "/" << int(m.pendingByte);
    }

    unsigned long long count = 0;
    rig.eccFeat->errors = Sv<uint64_t>::ok(17);
    EXPECT_EQ(qzmlMemoryGetEccErrorCounter(handle, 1, 0, 1, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 17u);
    ASSERT_EQ(rig.eccFeat->errorParams.size(), 1u);
    // The first two C arguments change places on the way down: the call with 1, 0, 1 arrives as
    // select0 = 0, select1 = 1 and select2 = 1.
    EXPECT_EQ(rig.eccFeat->errorParams[0].select0, 0u);
    EXPECT_EQ(rig.eccFeat->errorParams[0].select1, 1u);
    EXPECT_EQ(rig.eccFeat->errorParams[0].select2, 1u);
    // Only location 1 is accepted; its neighbours on both sides are refused.
    for (int location : {0, 2})
        EXPECT_EQ(qzmlMemoryGetEccErrorCounter(handle, 1, 1, location, &count), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlMemoryGetEccErrorCounter(handle, 2, 1, 1, &count), QZML_ERROR_INVALID_ARGUMENT);
    // Still the one query from before, so the refused selectors did not reach the feature.
    EXPECT_EQ(rig.eccFeat->errorParams.size(), 1u);

    EXPECT_EQ(qzmlMemorySetEccMode(handle, 2), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlMemoryClearEccErrorCounts(handle, 2), QZML_ERROR_INVALID_ARGUMENT);
    rig.eccFeat->setResult = Sv<int>(qzmp::QZMP_INVALID_ARGUMENT, 0);
    qztest::LogCapture log;
    EXPECT_EQ(qzmlMemorySetEccMode(handle, 1), QZML_ERROR_INVALID_ARGUMENT);
    // Mode 2 is missing because the C function refused it; mode 1 was passed on, and there the
    // refusal came from the feature.
    EXPECT_EQ(rig.eccFeat->setModes, std::vector<uint32_t>{1});
    EXPECT_TRUE(log.all().empty());
}

TEST_F(GpuMemory, RetiredPages) {
    Rig rig(qzmp::DEV_TYPE_PHY);
    QzmlMemory *handle = rig.memoryHandle();
    rig.eccFeat->count = Sv<qzmp::EccPageRetirementCount>::ok({3, 5});
    QzmlRetiredPagesCount counts{};
    EXPECT_EQ(qzmlMemoryGetRetiredPagesCount(handle, &counts), QZML_SUCCESS);
    EXPECT_EQ(counts.pageCount[0], 3u);
    EXPECT_EQ(counts.pageCount[1], 5u);
    QzmlReturn code = QZML_SUCCESS;
    // The component packs both counts into one number, the second in the upper 32 bits and the
    // first in the lower; the C function separates them again.
    EXPECT_EQ(rig.memory().getEccRetiredPagesCount(&code), (5ull << 32) | 3u);

    std::vector<qzmp::EccRetiredPage> five;
    // Page i holds i * 0x1000 and i, so both words tell which page landed in which slot.
    for (uint64_t i = 1; i <= 5; ++i) five.push_back({i * 0x1000, i});
    const struct {
        size_t listed;
        unsigned int asked;
        // The number of filled slots is the smaller of listed and asked: 5 listed and 2 asked
        // fills 2, while 1 listed and 2 asked fills 1 and clears the other.
        unsigned int filled;
    } cases[] = {{5, 2, 2}, {1, 2, 1}, {0, 4, 0}};
    for (const auto &c : cases) {
        rig.eccFeat->pages = Sv<qzmp::EccPageRetirementInfo>::ok({{five.begin(), five.begin() + c.listed}});
        // One page more than asked for, as a guard that must keep its 0xAB bytes.
        std::vector<QzmlRetiredPage> pages(c.asked + 1);
        std::memset(pages.data(), 0xAB, pages.size() * sizeof(QzmlRetiredPage));
        EXPECT_EQ(qzmlMemoryGetRetiredPages(handle, 1, c.asked, pages.data()), QZML_SUCCESS);
        for (unsigned i = 0; i < c.asked; ++i) {
            // Slots past the listed pages are expected as zeros, although the call succeeds.
            const uint64_t word0 = i < c.filled ? (i + 1) * 0x1000 : 0, word1 = i < c.filled ? i + 1 : 0;
            EXPECT_EQ(pages[i].value0, word0);
            EXPECT_EQ(pages[i].value1, word1);
            for (uint64_t r : pages[i].rsvd) EXPECT_EQ(r, 0u);
        }
        EXPECT_EQ(pages[c.asked].value0, 0xABABABABABABABABull);  // beyond the count: untouched
        EXPECT_EQ(rig.eccFeat->infoParams.back().cause, 1u);
        // The feature is told the caller's full count even when it has fewer pages to list.
        EXPECT_EQ(rig.eccFeat->infoParams.back().count, c.asked);
    }
    QzmlRetiredPage page{};
    EXPECT_EQ(qzmlMemoryGetRetiredPages(handle, 2, 1, &page), QZML_ERROR_INVALID_ARGUMENT);
    // A count of zero is refused as an argument error, whereas an empty list from the feature is a
    // success.
    EXPECT_EQ(qzmlMemoryGetRetiredPages(handle, 0, 0, &page), QZML_ERROR_INVALID_ARGUMENT);

    unsigned int pending = 9;
    EXPECT_EQ(qzmlMemoryGetRetiredPagesPendingStatus(handle, &pending), QZML_SUCCESS);
    EXPECT_EQ(pending, 0u);
    // Only the presence of an entry matters for the status, not its contents.
    rig.eccFeat->pending.value.entries.push_back({1, 2, 3});
    EXPECT_EQ(qzmlMemoryGetRetiredPagesPendingStatus(handle, &pending), QZML_SUCCESS);
    EXPECT_EQ(pending, 1u);
    // Both queries asked for a single entry, which is enough to tell none from some.
    EXPECT_EQ(rig.eccFeat->pendingParams, (std::vector<uint32_t>{1, 1}));
}

// ---- the C shape ------------------------------------------------------------

TEST_F(GpuMemory, NullArgumentsGive3AndGoneComponentsGive999) {
    // Held by pointer so that the test can destroy the device while it keeps the handles.
    auto rig = std::make_unique<Rig>(qzmp::DEV_TYPE_PHY);
    QzmlGpu *gpu = rig->gpuHandle();
    QzmlMemory *memory = rig->memoryHandle();
    unsigned int u = 5;
    unsigned long long ull = 5;
    EXPECT_EQ(qzmlGpuGetClock(nullptr, &u), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlGpuGetClock(gpu, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlGpuReset(nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlMemoryGetTotal(memory, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    // One missing output out of two is enough for a refusal, and u is not written, as the check at
    // the end confirms.
    EXPECT_EQ(qzmlMemoryGetEccMode(memory, &u, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlMemoryGetVendor(memory, 8, nullptr), QZML_ERROR_INVALID_ARGUMENT);

    rig.reset();  // the device and its components are gone; the handles stay valid cells
    qztest::LogCapture log;
    EXPECT_EQ(qzmlGpuGetClock(gpu, &u), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlGpuReset(gpu), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlGpuResetHwErrorCounts(gpu, 1), QZML_ERROR_UNKNOWN);
    // Of the three calls so far only this one logs a missing component; the clock query and the
    // reset fail silently.
    EXPECT_EQ(log.take(), std::vector<std::string>{"E qzmlGpuResetHwErrorCounts >> gpu pointer is nullptr "});
    EXPECT_EQ(qzmlMemoryGetTotal(memory, &ull), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlMemoryGetUtilization(memory, &u), QZML_ERROR_UNKNOWN);
    // Neither the null checks nor the calls on gone components touched the caller's values.
    EXPECT_EQ(u, 5u);
    EXPECT_EQ(ull, 5u);
}

}  // namespace
