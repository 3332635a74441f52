// The fan, GPU and internal-clock features over a scripted core model: the
// chip families' sensors, domains and limits, and the states they pass on.
#include <gtest/gtest.h>

#include <memory>

#include "platform/cml/common/access_released.h"
#include "platform/fol/objects/gpu_feat_obj.h"
#include "tests/support/feat_fakes.h"

namespace feattest {
namespace {

using Calls = std::vector<std::string>;

// Picks the feature class from the device's chip family, so table tests can run over families in
// one loop. A family without a case of its own, such as DEV_ARCH_UNKN, gets the generic class. The
// result is held through the base type, so the tests see the family's own behaviour through the
// common interface.
std::shared_ptr<GpuFeatObj> gpuOf(const Device &d) {
    switch (d.model->getCuid().arch) {
    case DEV_ARCH_LORM: return std::make_shared<LormGpuFeatObj>(d.model);
    case DEV_ARCH_WB1: return std::make_shared<Wb1GpuFeatObj>(d.model);
    case DEV_ARCH_WB2: return std::make_shared<Wb2GpuFeatObj>(d.model);
    case DEV_ARCH_JD1: return std::make_shared<Jd1GpuFeatObj>(d.model);
    default: return std::make_shared<GpuFeatObj>(d.model);
    }
}

// The readings are copied into the handler, so the caller's table may go away. Each query is
// answered by its sensor number, which lets one script serve families that read different sensors.
void scriptTemperatures(ScriptedPort &port, Readings<float> r) {
    FEAT_ON(port, QueryTemperatureCmd, [r](const QueryTemperParam &p) { return r(p.sensor); });
}
void scriptClocks(ScriptedPort &port, Readings<uint64_t> r) {
    FEAT_ON(port, QueryClockCmd, [r](const QueryClockParam &p) { return r(p.domain); });
}
void scriptVoltages(ScriptedPort &port, Readings<float> r) {
    FEAT_ON(port, QueryVoltageCmd, [r](const QueryVoltageParam &p) { return r(p.domain); });
}

Sv<float> ok(float v) { return Sv<float>::ok(v); }

// One family with its scripted sensors and the outcome. The list of calls is compared in order, so
// it fixes both which sensors are read and where the walk stops.
struct TemperatureCase {
    DevArch arch;
    std::map<uint32_t, Sv<float>> readings;
    QzmpReturn state;
    float value;
    Calls calls;
};

// Checks the combined value together with the exact sequence of queries. A right temperature
// obtained from the wrong sensors, or after reading on past a failure, still fails the row.
TEST(GpuTemperature, CombinesEachChipsSensors) {
    // The value 61.5 differs from the other readings in the rows that use it, so a result of 61.5
    // can only be the failed reading itself.
    const Sv<float> failed(QZMP_FILE_READ_FAILED, 61.5f);
    // LORM takes the largest of sensors 0 to 4, starting from 0, so readings that are all negative
    // give 0 and not -1. WB1 rounds the mean of six sensors, with number 70 left out: 40, 41, 41,
    // 42, 43 and 44 add up to 251, a sixth is about 41.83, and the result is 42. A mean of 45.5
    // gives 46 and 45.4 gives 45. WB2 and JD1 pass on a single sensor without rounding, so 55.75
    // stays 55.75.
    const std::vector<TemperatureCase> cases = {
        {DEV_ARCH_LORM,
         {{0, ok(50.5f)}, {1, ok(61.0f)}, {2, ok(48.0f)}, {3, ok(70.25f)}, {4, ok(69.0f)}},
         QZMP_OK,
         70.25f,
         {"QueryTemperatureCmd:0", "QueryTemperatureCmd:1", "QueryTemperatureCmd:2", "QueryTemperatureCmd:3",
          "QueryTemperatureCmd:4"}},
        {DEV_ARCH_LORM,
         {{0, ok(-3.0f)}, {1, ok(-1.0f)}, {2, ok(-2.0f)}, {3, ok(-4.0f)}, {4, ok(-5.0f)}},
         QZMP_OK,
         0.0f,
         {"QueryTemperatureCmd:0", "QueryTemperatureCmd:1", "QueryTemperatureCmd:2", "QueryTemperatureCmd:3",
          "QueryTemperatureCmd:4"}},
        // The failed reading ends the walk and its value comes along.
        {DEV_ARCH_LORM,
         {{0, ok(50.0f)}, {1, ok(90.0f)}, {2, failed}, {3, ok(70.0f)}, {4, ok(69.0f)}},
         QZMP_FILE_READ_FAILED,
         61.5f,
         {"QueryTemperatureCmd:0", "QueryTemperatureCmd:1", "QueryTemperatureCmd:2"}},
        {DEV_ARCH_WB1,
         {{65, ok(40.0f)}, {66, ok(41.0f)}, {67, ok(41.0f)}, {68, ok(42.0f)}, {69, ok(43.0f)}, {71, ok(44.0f)}},
         QZMP_OK,
         42.0f,
         {"QueryTemperatureCmd:65", "QueryTemperatureCmd:66", "QueryTemperatureCmd:67", "QueryTemperatureCmd:68",
          "QueryTemperatureCmd:69", "QueryTemperatureCmd:71"}},
        {DEV_ARCH_WB1,
         {{65, ok(45.5f)}, {66, ok(45.5f)}, {67, ok(45.5f)}, {68, ok(45.5f)}, {69, ok(45.5f)}, {71, ok(45.5f)}},
         QZMP_OK,
         46.0f,
         {"QueryTemperatureCmd:65", "QueryTemperatureCmd:66", "QueryTemperatureCmd:67", "QueryTemperatureCmd:68",
          "QueryTemperatureCmd:69", "QueryTemperatureCmd:71"}},
        {DEV_ARCH_WB1,
         {{65, ok(45.4f)}, {66, ok(45.4f)}, {67, ok(45.4f)}, {68, ok(45.4f)}, {69, ok(45.4f)}, {71, ok(45.4f)}},
         QZMP_OK,
         45.0f,
         {"QueryTemperatureCmd:65", "QueryTemperatureCmd:66", "QueryTemperatureCmd:67", "QueryTemperatureCmd:68",
          "QueryTemperatureCmd:69", "QueryTemperatureCmd:71"}},
        {DEV_ARCH_WB1,
         {{65, ok(45.0f)}, {66, failed}},
         QZMP_FILE_READ_FAILED,
         61.5f,
         {"QueryTemperatureCmd:65", "QueryTemperatureCmd:66"}},
        {DEV_ARCH_WB2, {{3, ok(55.75f)}}, QZMP_OK, 55.75f, {"QueryTemperatureCmd:3"}},
        {DEV_ARCH_WB2, {{3, failed}}, QZMP_FILE_READ_FAILED, 61.5f, {"QueryTemperatureCmd:3"}},
        {DEV_ARCH_JD1, {{1000, ok(63.5f)}}, QZMP_OK, 63.5f, {"QueryTemperatureCmd:1000"}},
        // The generic feature reads no sensor.
        {DEV_ARCH_UNKN, {{0, ok(50.0f)}}, QZMP_NOT_SUPPORTED, 0.0f, {}},
    };
    for (const auto &c : cases) {
        Device d(DEV_TYPE_PHY, c.arch);
        scriptTemperatures(*d.port, {c.readings});
        const auto t = gpuOf(d)->getTemperature();
        EXPECT_EQ(t.state, c.state) << c.arch;
        // The value is compared in the failing rows too, because the failed reading's own value is
        // part of the answer.
        EXPECT_FLOAT_EQ(t.value, c.value) << c.arch;
        EXPECT_EQ(d.port->calls, c.calls) << c.arch;
    }
}

// The domains a family is expected to walk, in query order. They serve as the expected lists and
// as the keys under which the readings are scripted.
struct DomainCase {
    DevArch arch;
    std::vector<uint32_t> voltageDomains;
    std::vector<uint32_t> clockDomains;
};

// The voltage and the clock are the largest readings over the chip's domains.
TEST(GpuDomains, VoltageAndClockAreMaximaOverTheChipsDomains) {
    const std::vector<DomainCase> cases = {
        {DEV_ARCH_UNKN, {0}, {0}},
        {DEV_ARCH_LORM, {0, 1}, {0}},
        {DEV_ARCH_WB1, {9, 18, 27, 36}, {72, 79}},
        {DEV_ARCH_WB2, {11, 19, 27, 35}, {73, 77, 81, 85}},
        {DEV_ARCH_JD1, {0}, {1000}},
    };
    for (const auto &c : cases) {
        Device d(DEV_TYPE_PHY, c.arch);
        Readings<float> volts;
        Readings<uint64_t> clocks;
        // Filled by both loops below, voltages before clocks, so getVoltage has to be called
        // before getClock for the log to match.
        Calls expected;
        // Readings rise to the list's second entry, then fall.
        for (size_t i = 0; i < c.voltageDomains.size(); ++i) {
            // With four domains the readings are 0.70, 0.95, 0.72 and 0.73. The largest is neither
            // first nor last, so code that keeps the first or the last reading fails. A family
            // with one domain only has the 0.70.
            volts.byKey[c.voltageDomains[i]] = ok(i == 1 ? 0.95f : 0.70f + 0.01f * static_cast<float>(i));
            expected.push_back("QueryVoltageCmd:" + std::to_string(c.voltageDomains[i]));
        }
        for (size_t i = 0; i < c.clockDomains.size(); ++i) {
            // Follows the same pattern: the second domain reads 1500000000 and the others stay
            // close to 1000000000.
            clocks.byKey[c.clockDomains[i]] = Sv<uint64_t>::ok(i == 1 ? 1500000000u : 1000000000u + i);
            expected.push_back("QueryClockCmd:" + std::to_string(c.clockDomains[i]));
        }
        scriptVoltages(*d.port, volts);
        scriptClocks(*d.port, clocks);
        const auto gpu = gpuOf(d);
        // Asking for the lists must not reach the device; the comparison of the log at the end of
        // the loop would show an extra query.
        EXPECT_EQ(gpu->getVoltageDomains(), c.voltageDomains);
        EXPECT_EQ(gpu->getClockDomains(), c.clockDomains);
        const auto v = gpu->getVoltage();
        const auto k = gpu->getClock();
        // A failure here ends the whole test, not just this family, so the values below are
        // compared only after both queries succeeded.
        ASSERT_EQ(v.state, QZMP_OK) << c.arch;
        ASSERT_EQ(k.state, QZMP_OK) << c.arch;
        EXPECT_FLOAT_EQ(v.value, c.voltageDomains.size() > 1 ? 0.95f : 0.70f) << c.arch;
        EXPECT_EQ(k.value, c.clockDomains.size() > 1 ? 1500000000u : 1000000000u) << c.arch;
        EXPECT_EQ(d.port->calls, expected) << c.arch;
    }
}

TEST(GpuDomains, FirstFailingDomainEndsTheWalkWithItsAnswer) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_WB1);
    // Domain 27 fails with 0.5 after 0.9 was already read. The expected 0.5 shows that the failing
    // answer replaces the maximum so far, and domain 36 must not be asked although its reading is
    // available.
    scriptVoltages(*d.port,
                   {{{9, ok(0.8f)}, {18, ok(0.9f)}, {27, Sv<float>(QZMP_FILE_READ_FAILED, 0.5f)}, {36, ok(1.0f)}}});
    const auto v = Wb1GpuFeatObj(d.model).getVoltage();
    EXPECT_EQ(v.state, QZMP_FILE_READ_FAILED);
    EXPECT_FLOAT_EQ(v.value, 0.5f);
    EXPECT_EQ(d.port->calls, (Calls{"QueryVoltageCmd:9", "QueryVoltageCmd:18", "QueryVoltageCmd:27"}));

    Device w(DEV_TYPE_MPCP, DEV_ARCH_WB2);
    // The failing value 4 is smaller than the 9 read before it, so a result of 4 cannot be a
    // maximum. The family's later domains 81 and 85 need no script, as the walk ends at 77.
    scriptClocks(*w.port, {{{73, Sv<uint64_t>::ok(9)}, {77, Sv<uint64_t>(QZMP_TIMEOUT, 4)}}});
    const auto k = Wb2GpuFeatObj(w.model).getClock();
    EXPECT_EQ(k.state, QZMP_TIMEOUT);
    EXPECT_EQ(k.value, 4u);
}

// The maximum starts from 0, as with the LORM temperature: of -0.5 and -0.1 the larger would be
// -0.1, yet the answer is 0 with a good state.
TEST(GpuDomains, NegativeVoltagesGiveZero) {
    Device d(DEV_TYPE_MPCP, DEV_ARCH_LORM);
    scriptVoltages(*d.port, {{{0, ok(-0.5f)}, {1, ok(-0.1f)}}});
    const auto v = LormGpuFeatObj(d.model).getVoltage();
    EXPECT_EQ(v.state, QZMP_OK);
    EXPECT_FLOAT_EQ(v.value, 0.0f);
}

// Builds a status whose four engine fields have different values, so reading the wrong engine
// shows. Only the GPU and engine 3 readings vary between tests; the hardware event counter is
// fixed at 3, which a later test expects back.
GpuStatus statusWith(Sv<float> gpu, Sv<float> engine3) {
    GpuStatus s;
    s.gpuUtil = gpu;
    s.engineUtil0 = ok(10.0f);
    s.engineUtil1 = ok(11.0f);
    s.engineUtil2 = ok(12.0f);
    s.engineUtil3 = engine3;
    s.engineUtil1Copy = ok(11.0f);
    s.extraUtil = ok(7.0f);
    s.hwrEventCounter = Sv<uint32_t>::ok(3);
    return s;
}

TEST(GpuStatusFeature, ClampsOnlyTheGpuUtilisation) {
    struct Case {
        Sv<float> gpu;
        float expected;
    };
    // A good reading of 150 is cut to 100, while 100 and 42.5 stay as they are. The failed reading
    // keeps its 150, so the limit applies only where the field's own state is good.
    const std::vector<Case> cases = {{ok(150.0f), 100.0f},
                                     {ok(100.0f), 100.0f},
                                     {ok(42.5f), 42.5f},
                                     {Sv<float>(QZMP_FILE_READ_FAILED, 150.0f), 150.0f}};
    for (const auto &c : cases) {
        Device d(DEV_TYPE_PHY, DEV_ARCH_WB2);
        FEAT_ALWAYS(*d.port, QueryGpuStatusCmd, Sv<GpuStatus>::ok(statusWith(c.gpu, ok(150.0f))));
        const auto s = GpuFeatObj(d.model).getGpuStatus();
        EXPECT_EQ(s.state, QZMP_OK);
        EXPECT_EQ(s.value.gpuUtil.state, c.gpu.state);
        EXPECT_FLOAT_EQ(s.value.gpuUtil.value, c.expected);
        // Engine 3 was scripted with 150 as well and must come through uncut.
        EXPECT_FLOAT_EQ(s.value.engineUtil3.value, 150.0f);
        EXPECT_FLOAT_EQ(s.value.extraUtil.value, 7.0f);
    }
}

// A failed status query is reported, with the fields it left.
TEST(GpuStatusFeature, FailedQueryPassesItsState) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_WB2);
    // Only the GPU field is filled. The others keep their default state, QZMP_NOT_SUPPORTED, which
    // lets the test see that a failed query hands on the fields exactly as they were left.
    GpuStatus partial;
    partial.gpuUtil = ok(30.0f);
    FEAT_ALWAYS(*d.port, QueryGpuStatusCmd, Sv<GpuStatus>(QZMP_DRIVER_ACCESS_FAILED, partial));
    const auto s = GpuFeatObj(d.model).getGpuStatus();
    EXPECT_EQ(s.state, QZMP_DRIVER_ACCESS_FAILED);
    EXPECT_EQ(s.value.gpuUtil.state, QZMP_OK);
    EXPECT_EQ(s.value.engineUtil0.state, QZMP_NOT_SUPPORTED);

    // With the description invalid the core model refuses: state 5.
    Device invalid(DEV_TYPE_PHY, DEV_ARCH_WB2);
    // Set on a second device so that the port of the first, with its scripted status, plays no
    // part. The refused query leaves the GPU field at its default state.
    invalid.port->descState = QZMP_FAILURE;
    const auto r = GpuFeatObj(invalid.model).getGpuStatus();
    EXPECT_EQ(r.state, QZMP_NOT_INITIALIZED);
    EXPECT_EQ(r.value.gpuUtil.state, QZMP_NOT_SUPPORTED);

    // With the access released no state comes back at all: the query ends.
    Device gone(DEV_TYPE_PHY, DEV_ARCH_WB2);
    gone.model->hold();
    // A caller of this operation must be ready for an exception as well as for a failure state.
    EXPECT_THROW(GpuFeatObj(gone.model).getGpuStatus(), AccessReleased);
}

TEST(GpuStatusFeature, EngineUtilisationByTypeAndDevice) {
    // The number of calls separates the two kinds of refusal: 1 where the device was asked and the
    // field itself failed, 0 where the feature refused without asking.
    struct Case {
        DevType type;
        uint32_t engine;
        QzmpReturn state;
        float value;
        size_t calls;
    };
    // Engine 3 passes on its field's failure together with the value 44. Engine 4 is out of range,
    // since the valid numbers run from 0 to 3, and MPCP and MPCI devices are refused even for a
    // valid engine.
    const std::vector<Case> cases = {
        {DEV_TYPE_PHY, 0, QZMP_OK, 10.0f, 1},
        {DEV_TYPE_PHY, 3, QZMP_FILE_READ_FAILED, 44.0f, 1},
        {DEV_TYPE_GDEV, 2, QZMP_OK, 12.0f, 1},
        {DEV_TYPE_PHY, 4, QZMP_NOT_SUPPORTED, 0.0f, 0},
        {DEV_TYPE_MPCP, 0, QZMP_NOT_SUPPORTED, 0.0f, 0},
        {DEV_TYPE_MPCI, 1, QZMP_NOT_SUPPORTED, 0.0f, 0},
    };
    for (const auto &c : cases) {
        Device d(c.type, DEV_ARCH_WB2);
        // The GPU reading of 5 differs from the engine readings 10, 11, 12 and 44, so returning
        // the overall figure for an engine would be noticed.
        FEAT_ALWAYS(*d.port, QueryGpuStatusCmd,
                    Sv<GpuStatus>::ok(statusWith(ok(5.0f), Sv<float>(QZMP_FILE_READ_FAILED, 44.0f))));
        const auto u = GpuFeatObj(d.model).getEngineUtilization(c.engine);
        EXPECT_EQ(u.state, c.state) << c.type << "/" << c.engine;
        EXPECT_FLOAT_EQ(u.value, c.value) << c.type << "/" << c.engine;
        EXPECT_EQ(d.port->calls.size(), c.calls) << c.type << "/" << c.engine;
    }
}

TEST(GpuFeature, DeviceTypesServedByEachOperation) {
    // The flags say which operations a device type serves. The reset flag stands for two
    // operations, the GPU reset and the reset of the hardware error counts, which are expected to
    // agree.
    struct Case {
        DevType type;
        bool voltage, processUtil, hwr, reset;
    };
    const std::vector<Case> cases = {
        {DEV_TYPE_PHY, true, true, true, true},      {DEV_TYPE_MPCP, true, false, true, false},
        {DEV_TYPE_MPCI, false, true, false, false},  {DEV_TYPE_MDEV, false, false, false, false},
        {DEV_TYPE_GDEV, false, false, false, false},
    };
    for (const auto &c : cases) {
        Device d(c.type, DEV_ARCH_WB2);
        // All commands are scripted to succeed for each type, so a not-supported answer can only
        // come from the feature's own check.
        FEAT_ALWAYS(*d.port, QueryVoltageCmd, ok(0.9f));
        FEAT_ALWAYS(*d.port, QueryGpuStatusCmd, Sv<GpuStatus>::ok(statusWith(ok(1.0f), ok(1.0f))));
        FEAT_ALWAYS(*d.port, QueryProcessGpuUtilCmd, Sv<ProcGpuUtilMap>::ok({{7, ProcessGpuUtil{}}}));
        FEAT_ALWAYS(*d.port, ResetGpuCmd, Sv<int>::ok(0));
        FEAT_ALWAYS(*d.port, ResetGpuHwErrorCountsCmd, Sv<int>::ok(0));
        // This is the generic class although the device is a WB2, which is why the voltage query
        // below is expected for domain 0 and not for the WB2 domains.
        const GpuFeatObj gpu(d.model);
        // Any state other than not supported counts as served, so this test tells a refusal by
        // type apart from other outcomes.
        const auto served = [](QzmpReturn s) { return s != QZMP_NOT_SUPPORTED; };
        EXPECT_EQ(served(gpu.getVoltage().state), c.voltage) << c.type;
        EXPECT_EQ(served(gpu.getProcessUtilization(5).state), c.processUtil) << c.type;
        // Asks a second time, which is why the expected log holds the process query twice. The
        // scripted map has one entry, so a served type gives size 1 and a refused one an empty
        // map.
        EXPECT_EQ(gpu.getProcessUtilization(5).value.size(), c.processUtil ? 1u : 0u) << c.type;
        const auto hwr = gpu.getHwrEventCounter();
        EXPECT_EQ(served(hwr.state), c.hwr) << c.type;
        // The 3 comes from the status built by statusWith; a refused type gives 0.
        EXPECT_EQ(hwr.value, c.hwr ? 3u : 0u) << c.type;
        EXPECT_EQ(served(gpu.resetGpu().state), c.reset) << c.type;
        EXPECT_EQ(served(gpu.resetHwErrorCounts(2).state), c.reset) << c.type;
        // Nothing reaches the device for an operation the type does not serve.
        Calls expected;
        if (c.voltage) expected.push_back("QueryVoltageCmd:0");
        if (c.processUtil) expected.insert(expected.end(), 2, "QueryProcessGpuUtilCmd:5");
        if (c.hwr) expected.push_back("QueryGpuStatusCmd");
        if (c.reset) expected.insert(expected.end(), {"ResetGpuCmd", "ResetGpuHwErrorCountsCmd:2"});
        EXPECT_EQ(d.port->calls, expected) << c.type;
    }
}

TEST(GpuFeature, MaximumClockFromTheCapabilities) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_WB2);
    GpuSpec spec;
    spec.maxClock = Sv<uint64_t>::ok(1800000000u);
    // The query as a whole fails while its clock field is good. The expected success shows that
    // the operation answers with the field's state, not with that of the query around it.
    FEAT_ALWAYS(*d.port, QueryGpuSpecCmd, Sv<GpuSpec>(QZMP_FAILURE, spec));
    const auto k = GpuFeatObj(d.model).getGpuSpec();
    EXPECT_EQ(k.state, QZMP_OK);
    EXPECT_EQ(k.value, 1800000000u);

    Device j(DEV_TYPE_PHY, DEV_ARCH_JD1);
    // The answer is available, so the refusal and the empty log below are JD1's own behaviour.
    FEAT_ALWAYS(*j.port, QueryGpuSpecCmd, Sv<GpuSpec>::ok(spec));
    EXPECT_EQ(Jd1GpuFeatObj(j.model).getGpuSpec().state, QZMP_NOT_SUPPORTED);
    EXPECT_TRUE(j.port->calls.empty());
}

// The order is easy to mix up: the first argument fills thresholdType1 and the second
// thresholdType0. So limits(95, 88) means 88 for type 0 and 95 for type 1.
TemperatureLimitInfo limits(uint32_t first, uint32_t second) {
    TemperatureLimitInfo l;
    l.thresholdType1 = Sv<uint32_t>::ok(first);
    l.thresholdType0 = Sv<uint32_t>::ok(second);
    return l;
}

// Uses two different limits so that exchanged fields show, on families that have limits and on
// families that do not.
TEST(GpuTemperatureLimit, TypeZeroReadsTheSecondFieldTypeOneTheFirst) {
    for (DevArch arch : {DEV_ARCH_UNKN, DEV_ARCH_WB2, DEV_ARCH_JD1}) {
        Device d(DEV_TYPE_MPCI, arch);
        FEAT_ALWAYS(*d.port, QueryTemperatureLimitCmd, Sv<TemperatureLimitInfo>::ok(limits(95, 88)));
        const auto gpu = gpuOf(d);
        EXPECT_EQ(gpu->getTemperatureLimitType0().state, QZMP_OK);
        EXPECT_FLOAT_EQ(gpu->getTemperatureLimitType0().value, 88.0f) << arch;
        EXPECT_FLOAT_EQ(gpu->getTemperatureLimitType1().value, 95.0f) << arch;
        // The three lookups above made three queries, so the limits are read anew each time and
        // not kept.
        EXPECT_EQ(d.port->calls.size(), 3u);
        // Type 2 is refused before the device is asked; the count of calls stays at 3.
        EXPECT_EQ(gpu->getTemperatureLimit(2).state, QZMP_INVALID_ARGUMENT);
        EXPECT_EQ(d.port->calls.size(), 3u);
    }
    // Chips without limits answer 6 without asking.
    for (DevArch arch : {DEV_ARCH_LORM, DEV_ARCH_WB1}) {
        Device d(DEV_TYPE_PHY, arch);
        FEAT_ALWAYS(*d.port, QueryTemperatureLimitCmd, Sv<TemperatureLimitInfo>::ok(limits(95, 88)));
        const auto gpu = gpuOf(d);
        EXPECT_EQ(gpu->getTemperatureLimitType0().state, QZMP_NOT_SUPPORTED) << arch;
        EXPECT_EQ(gpu->getTemperatureLimitType1().state, QZMP_NOT_SUPPORTED) << arch;
        EXPECT_TRUE(d.port->calls.empty());
    }
}

// A failed limit query is reported, never read as a limit of 0.
TEST(GpuTemperatureLimit, FailuresAreReported) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_WB2);
    // The limits in this answer are empty, so a feature that ignored the state would report a
    // limit nobody set.
    FEAT_ALWAYS(*d.port, QueryTemperatureLimitCmd, Sv<TemperatureLimitInfo>(QZMP_TIMEOUT, TemperatureLimitInfo{}));
    EXPECT_EQ(Wb2GpuFeatObj(d.model).getTemperatureLimitType0().state, QZMP_TIMEOUT);

    Device e(DEV_TYPE_PHY, DEV_ARCH_WB2);
    auto half = limits(95, 0);
    // Here the query succeeds and just one field fails. Type 0 must report that failure while type
    // 1 still gives 95, so the two fields are judged separately.
    half.thresholdType0 = Sv<uint32_t>(QZMP_FAILURE, 0);
    FEAT_ALWAYS(*e.port, QueryTemperatureLimitCmd, Sv<TemperatureLimitInfo>::ok(half));
    EXPECT_EQ(Wb2GpuFeatObj(e.model).getTemperatureLimitType0().state, QZMP_FAILURE);
    EXPECT_FLOAT_EQ(Wb2GpuFeatObj(e.model).getTemperatureLimitType1().value, 95.0f);
}

// The unit count is passed apart from the list of cores, so that a test can make the two disagree.
GpuSpec unitsSpec(uint16_t count, std::vector<uint8_t> cores) {
    GpuSpec s;
    s.mpxCount = Sv<uint16_t>::ok(count);
    std::vector<GpuCoreSpec> list;
    for (uint8_t c : cores) list.push_back(GpuCoreSpec{c});
    s.coreSpecs = Sv<std::vector<GpuCoreSpec>>::ok(std::move(list));
    return s;
}

TEST(GpuMpxCores, SumsTheSelectedUnits) {
    struct Case {
        GpuSpec spec;
        uint64_t mask;
        uint32_t cores;
    };
    // Seventy units with one core each, so the sum equals the number of units counted.
    const std::vector<uint8_t> seventy(70, 1);
    // Bit i of the mask selects unit i. The mask 0b0111 takes 8, 8 and 6, which makes 22, and
    // 0b1011 skips the third unit and makes 24. With a count of 2 the mask 0b1111 still reaches
    // only the first two units: 16. A count of 6 over a list of four stops at the list's end with
    // 30, and 70 units stop at 64.
    const std::vector<Case> cases = {
        {unitsSpec(4, {8, 8, 6, 8}), 0b0111, 22},
        {unitsSpec(4, {8, 8, 6, 8}), 0b1011, 24},
        {unitsSpec(4, {8, 8, 6, 8}), 0, 0},
        {unitsSpec(2, {8, 8, 6, 8}), 0b1111, 16},
        // The unit count is bounded by the list and by the mask's 64 bits.
        {unitsSpec(6, {8, 8, 6, 8}), ~uint64_t{0}, 30},
        {unitsSpec(70, seventy), ~uint64_t{0}, 64},
    };
    for (const auto &c : cases) {
        Device d(DEV_TYPE_PHY, DEV_ARCH_JD1);
        FEAT_ALWAYS(*d.port, QueryGpuSpecCmd, Sv<GpuSpec>::ok(c.spec));
        const auto n = Jd1GpuFeatObj(d.model).getMpxCoreCount(c.mask);
        EXPECT_EQ(n.state, QZMP_OK);
        EXPECT_EQ(n.value, c.cores) << c.mask;
    }
}

TEST(GpuMpxCores, FailuresAndOtherDevices) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_JD1);
    // The specification is complete, so a core count could be worked out from it; the failed state
    // of the query must win all the same.
    FEAT_ALWAYS(*d.port, QueryGpuSpecCmd, Sv<GpuSpec>(QZMP_TIMEOUT, unitsSpec(4, {8, 8, 6, 8})));
    EXPECT_EQ(Jd1GpuFeatObj(d.model).getMpxCoreCount(1).state, QZMP_TIMEOUT);

    Device e(DEV_TYPE_PHY, DEV_ARCH_JD1);
    auto spec = unitsSpec(4, {8, 8, 6, 8});
    // The query and the unit count are good and only the list has failed, though it still holds
    // its entries. The sum must be 0, not the 8 cores of the first unit.
    spec.coreSpecs.state = QZMP_FAILURE;
    FEAT_ALWAYS(*e.port, QueryGpuSpecCmd, Sv<GpuSpec>::ok(spec));
    const auto n = Jd1GpuFeatObj(e.model).getMpxCoreCount(1);
    EXPECT_EQ(n.state, QZMP_FAILURE);
    EXPECT_EQ(n.value, 0u);

    // On the right chip but another device type the operation is refused before any query, so the
    // port needs no script.
    Device p(DEV_TYPE_MPCP, DEV_ARCH_JD1);
    EXPECT_EQ(Jd1GpuFeatObj(p.model).getMpxCoreCount(1).state, QZMP_NOT_SUPPORTED);
    EXPECT_TRUE(p.port->calls.empty());
    for (DevArch arch : {DEV_ARCH_LORM, DEV_ARCH_WB1, DEV_ARCH_WB2}) {
        Device g(DEV_TYPE_PHY, arch);
        EXPECT_EQ(gpuOf(g)->getMpxCoreCount(1).state, QZMP_NOT_SUPPORTED);
        // Power limits are checked here as well, because these families lack both operations and
        // the empty log then covers the two together.
        EXPECT_EQ(gpuOf(g)->getPowerLimit(POWER_LIMIT_ENFORCED).state, QZMP_NOT_SUPPORTED);
        EXPECT_TRUE(g.port->calls.empty());
    }
}

TEST(GpuPowerLimit, Jd1AsksForTheGivenKind) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_JD1);
    // Answers by kind, so that a feature asking for a fixed kind would give the same result for
    // both calls below.
    FEAT_ON(*d.port, QueryPowerLimitCmd, [](const PowerLimitType &t) {
        return t == POWER_LIMIT_ENFORCED ? Sv<uint32_t>::ok(250) : Sv<uint32_t>(QZMP_DRIVER_ACCESS_FAILED, 0);
    });
    const Jd1GpuFeatObj gpu(d.model);
    const auto enforced = gpu.getPowerLimit(POWER_LIMIT_ENFORCED);
    EXPECT_EQ(enforced.state, QZMP_OK);
    EXPECT_EQ(enforced.value, 250u);
    // A failed command keeps its state.
    EXPECT_EQ(gpu.getPowerLimit(POWER_LIMIT_DEFAULT_MANAGEMENT).state, QZMP_DRIVER_ACCESS_FAILED);
    // The log shows the kind as its number, here 2 for the enforced limit and 3 for the default
    // one, in the order of the calls.
    EXPECT_EQ(d.port->calls, (Calls{"QueryPowerLimitCmd:2", "QueryPowerLimitCmd:3"}));
}

TEST(FanFeature, AsksForTheFanAndTheKind) {
    Device d(DEV_TYPE_MPCI, DEV_ARCH_WB1);
    FEAT_ALWAYS(*d.port, QueryFanCountCmd, Sv<uint32_t>(QZMP_TIMEOUT, 0));
    // The two kinds get different answers, one good and one failing, so each operation shows
    // through its result which kind it asked for.
    FEAT_ON(*d.port, QueryFanSpeedCmd, [](const QueryFanSpeedParam &p) {
        return p.kind == 1 ? Sv<uint32_t>::ok(2400) : Sv<uint32_t>(QZMP_FAILURE, 0);
    });
    const FanFeatObj fan(d.model);
    EXPECT_EQ(fan.getFanCount().state, QZMP_TIMEOUT);
    EXPECT_EQ(fan.getFanRpm(1).value, 2400u);
    EXPECT_EQ(fan.getFanSpeed(1).state, QZMP_FAILURE);
    // Kind 1 asks for revolutions per minute, kind 0 for the speed in percent.
    EXPECT_EQ(d.port->calls, (Calls{"QueryFanCountCmd", "QueryFanSpeedCmd:1,1", "QueryFanSpeedCmd:1,0"}));
}

TEST(InternalFeature, OnlyJd1ReadsTheDomain) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_JD1);
    // Domain 1000 succeeds and domain 7 fails, so the test can see both a value and a failure
    // state passed on.
    scriptClocks(*d.port, {{{1000, Sv<uint64_t>::ok(1200000000u)}, {7, Sv<uint64_t>(QZMP_TIMEOUT, 0)}}});
    EXPECT_EQ(InternalFeatObj(d.model).getClock(1000).state, QZMP_NOT_SUPPORTED);
    // Checked before the JD1 feature runs on the same device, so the log at the end holds only the
    // queries of that feature.
    EXPECT_TRUE(d.port->calls.empty());
    const Jd1InternalFeatObj internal(d.model);
    EXPECT_EQ(internal.getClock(1000).value, 1200000000u);
    // The caller chooses the domain and it goes out as given; unlike the GPU feature's clock there
    // is no walk over a fixed list.
    EXPECT_EQ(internal.getClock(7).state, QZMP_TIMEOUT);
    EXPECT_EQ(d.port->calls, (Calls{"QueryClockCmd:1000", "QueryClockCmd:7"}));
}

}  // namespace
}  // namespace feattest
