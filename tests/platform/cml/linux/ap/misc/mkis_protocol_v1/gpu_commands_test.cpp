// GPU status, per-process utilisation, performance state, capabilities,
// fans, power, voltage and temperatures over protocol 1, answered by the GPU
// model of the simulated misc node.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v1/model_fixture.h"

namespace {

using namespace qzmp;
using proto1test::ModelFixture;
using qzsim::GpuModel;
using qzsim::le::get16;
using qzsim::le::get32;
using qzsim::le::get64;

// Sets values in the GPU model, opens an accessor for a chip, calls its do-functions and checks
// both directions: the decoded answer and the frames that the simulated kernel recorded for the
// command number. The chip given to open() decides how a reply is decoded and whether some
// commands are sent at all. Opening also starts with an empty frame record, which tests that open
// several accessors rely on when they count frames. The captured log, in contrast, runs on, so it
// is compared with an earlier count or size.
class GpuCommandsTest : public ModelFixture {};

// The four engines get different values so that two swapped fields would show. Engine 1 is
// expected twice, in its own field and in engineUtil1Copy.
TEST_F(GpuCommandsTest, GpuStatusEnginesComeInWireOrder) {
    model->gpuUtil = 70;
    model->engineUtil = {10, 11, 12, 13};
    model->extraUtil = 55;
    model->hwrEvents = 3;
    auto acc = open(GpuModel::Wb2);
    // The fields common to both versions must decode alike; only extraUtil tells them apart.
    for (bool v3 : {false, true}) {
        SCOPED_TRACE(v3 ? "version 3" : "version 2");
        const auto r = v3 ? acc->doQueryGpuStatusV3() : acc->doQueryGpuStatusV2();
        ASSERT_EQ(r.state, QZMP_OK);
        EXPECT_FLOAT_EQ(r.value.gpuUtil.value, 70.0f);
        EXPECT_FLOAT_EQ(r.value.engineUtil0.value, 10.0f);
        EXPECT_FLOAT_EQ(r.value.engineUtil1.value, 11.0f);
        EXPECT_FLOAT_EQ(r.value.engineUtil2.value, 12.0f);
        EXPECT_FLOAT_EQ(r.value.engineUtil3.value, 13.0f);
        EXPECT_EQ(r.value.engineUtil1Copy.state, QZMP_OK);
        EXPECT_FLOAT_EQ(r.value.engineUtil1Copy.value, 11.0f);
        EXPECT_EQ(r.value.hwrEventCounter.value, 3u);
        // The model holds 55 in both passes. Version 2 does not deliver it, so the field stays
        // unsupported with the value 0.
        EXPECT_EQ(r.value.extraUtil.state, v3 ? QZMP_OK : QZMP_NOT_SUPPORTED);
        EXPECT_FLOAT_EQ(r.value.extraUtil.value, v3 ? 55.0f : 0.0f);
    }
    const auto frames = kernel->commands(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].version(), 2);
    EXPECT_EQ(frames[1].version(), 3);
    EXPECT_EQ(frames[1].dataLength(), 92u);
}

// Follows one query through its retries and the read, and then through the filtering of the
// entries. Of 100 processes the first 80 fit into the reply, and dropping one empty slot and one
// repeat leaves 78.
TEST_F(GpuCommandsTest, ProcessUtilisationTwoPhasesCappedToTheSlots) {
    node.file("/proc/1/cgroup", "12:pids:/docker/abc\n");
    for (uint32_t i = 0; i < 100; ++i) {
        GpuModel::Process p;
        // The pid gives away the index: 1079 is the last entry that fits and 1080 the first that
        // is cut off.
        p.pid = 1000 + i;
        p.util = {1, 2, 3, 4, 5, 6, 7};
        model->processes.push_back(p);
    }
    model->processes[1].pid = 0;     // unused slot
    model->processes[3].pid = 1002;  // a repeat of entry 2
    // Entry 2 has 1 in this place, so the value found under pid 1002 tells which of the two was
    // kept. The first one wins.
    model->processes[3].util[0] = 99;
    model->procUtilBusyAttempts = 2;
    auto acc = open(GpuModel::Wb2);
    QueryProcGpuUtilParam param;
    // Eight different bytes, so a selector cut to 32 bits or sent in the wrong byte order would be
    // noticed.
    param.selector = 0x1122334455667788ull;
    const auto r = acc->doQueryProcGpuUtilV2(param);
    ASSERT_EQ(r.state, QZMP_OK);
    // Entries 80 to 99 lie beyond the reply's slots; one empty, one repeat.
    EXPECT_EQ(r.value.size(), 78u);
    EXPECT_EQ(r.value.count(1080), 0u);
    EXPECT_EQ(r.value.count(0), 0u);
    EXPECT_FLOAT_EQ(r.value.at(1002).util1.value, 1.0f);
    EXPECT_EQ(r.value.at(1079).util7.state, QZMP_OK);
    EXPECT_FLOAT_EQ(r.value.at(1079).util7.value, 7.0f);

    const auto frames = kernel->commands(30);
    ASSERT_EQ(frames.size(), 4u);  // two busy attempts, the connect, the read
    // The connect is repeated with phase word 0 until the driver reports ready; only then does a
    // frame with 2 go out.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i].data32(0), 0u);
    EXPECT_EQ(frames[3].data32(0), 2u);
    for (const auto &f : frames) {
        EXPECT_EQ(f.data32(4), 1u);
        // The selector has to be in each frame, the repeated connects included, and not only in
        // the read.
        EXPECT_EQ(get64(f.sent, 40 + 24), 0x1122334455667788ull);
    }
    // The read keeps what the driver left in the frame.
    EXPECT_EQ(frames[3].data32(32), 1u);

    const auto v1 = acc->doQueryProcGpuUtilV1(param);
    ASSERT_EQ(v1.state, QZMP_OK);
    // Version 1 fills the values up to util6 and leaves util7 unsupported, although the model
    // supplies all seven.
    EXPECT_EQ(v1.value.at(1000).util7.state, QZMP_NOT_SUPPORTED);
    EXPECT_FLOAT_EQ(v1.value.at(1000).util6.value, 6.0f);
}

// The accessor gives up after five connects and never goes on to the read.
TEST_F(GpuCommandsTest, ProcessUtilisationThatNeverConnectsFails) {
    struct Case {
        const char *what;
        // The status the model returns while it is busy. With 0 the command succeeds but is not
        // ready, so there is no driver error to hand on and the answer is QZMP_FAILURE; 12 is
        // translated to QZMP_NOT_FOUND.
        uint32_t busyStatus;
        QzmpReturn state;
    } cases[] = {
        {"ready never reported", 0, QZMP_FAILURE},
        {"driver status 12 on every attempt", 12, QZMP_NOT_FOUND},
    };
    model->processes.push_back({});
    model->processes[0].pid = 5;
    auto acc = open(GpuModel::Jd1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // As many busy replies as the accessor makes attempts, set anew for each case so that the
        // last attempt is still refused.
        model->procUtilBusyAttempts = 5;
        model->procUtilBusyStatus = c.busyStatus;
        // Both cases use the same accessor, so without this the second would count the frames of
        // the first as well.
        kernel->clearLog();
        const size_t before = log.count("accRet value is ");
        const auto r = acc->doQueryProcGpuUtilV2({});
        EXPECT_EQ(r.state, c.state);
        EXPECT_TRUE(r.value.empty());
        const auto frames = kernel->commands(30);
        ASSERT_EQ(frames.size(), 5u);
        // Phase word 0 throughout, so no read was sent.
        for (const auto &f : frames) EXPECT_EQ(f.data32(0), 0u);
        EXPECT_EQ(log.count("accRet value is "), before + 1);
    }
    EXPECT_EQ(log.count("accRet value is  1  connect status is  0 "), 0u);
    // The line logs the outcome of the last connect, not the final answer. The case that is never
    // ready logs 0 although it answers QZMP_FAILURE, which would be 1; the refused case logs 7.
    EXPECT_EQ(log.count("accRet value is  0  connect status is  0 "), 1u);
    EXPECT_EQ(log.count("accRet value is  7  connect status is  0 "), 1u);
}

// The query goes out with its word set to all ones, so a word the driver does not write comes back
// as 0xFFFFFFFF and not as a believable state 0.
TEST_F(GpuCommandsTest, PerformanceStateSentAllOnesAndSet) {
    model->pstate = 3;
    auto acc = open(GpuModel::Jd1);
    EXPECT_EQ(acc->doQueryPstateV0().value, 3u);
    SetPerfStateParam p;
    p.perfState = 5;
    const auto s = acc->doSetPstateV0(p);
    EXPECT_EQ(s.state, QZMP_OK);
    EXPECT_EQ(s.value, 0);
    EXPECT_EQ(model->pstate, 5u);
    model->pstate.reset();  // the driver leaves the word untouched
    const auto r = acc->doQueryPstateV0();
    EXPECT_EQ(r.state, QZMP_OK);
    // The command itself succeeded, so the state is QZMP_OK. Only the value shows that nothing was
    // filled in.
    EXPECT_EQ(r.value, 0xFFFFFFFFu);
    const auto q = kernel->commands(67);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].data32(0), 0xFFFFFFFFu);
    EXPECT_EQ(q[0].version(), 0);
    ASSERT_EQ(kernel->commands(68).size(), 1u);
    EXPECT_EQ(kernel->commands(68)[0].data32(0), 5u);
}

TEST_F(GpuCommandsTest, HardwareErrorCounterResetCarriesTheType) {
    model->hwrEvents = 9;
    auto acc = open(GpuModel::Wb1);
    ResetGpuHwErrorCountsParam p;
    // Needs more than 32 bits: a type cut to its lower half would arrive as 2.
    p.counterType = 0x100000002ull;
    EXPECT_EQ(acc->doResetGpuHwErrorCountsV1(p).state, QZMP_OK);
    ASSERT_EQ(model->hwrCounterResets.size(), 1u);
    EXPECT_EQ(model->hwrCounterResets[0], 0x100000002ull);
    EXPECT_EQ(model->hwrEvents, 0u);
}

// The byte and the word are taken over as they are, 0x11 as 17 and 0x22 as 34, while mpxCount is
// the number of units, four here.
TEST_F(GpuCommandsTest, GpuCapabilityVersionOne) {
    model->capByte = 0x11;
    model->capWord = 0x22;
    model->unitCores = {8, 8, 8, 8};
    model->maxClockMhz = 1600;
    auto acc = open(GpuModel::Wb2);
    const auto r = acc->doQueryGpuCapV1();
    ASSERT_EQ(r.state, QZMP_OK);
    EXPECT_EQ(r.value.capByte.value, 17);
    EXPECT_EQ(r.value.capWord.value, 34);
    EXPECT_EQ(r.value.mpxCount.value, 4);
    // The driver speaks in MHz and the answer is in Hz: 1600 times 1000000.
    EXPECT_EQ(r.value.maxClock.value, 1600000000ull);
    EXPECT_EQ(r.value.coreSpecs.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(kernel->commands(60)[0].dataLength(), 12u);

    // For these two chip values the accessor answers by itself. The empty frame record shows that
    // the driver was not asked.
    for (uint32_t arch : {0u, 5u}) {
        auto other = open(arch);
        const auto n = other->doQueryGpuCapV1();
        EXPECT_EQ(n.state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(n.value.maxClock.state, QZMP_NOT_SUPPORTED);
        EXPECT_TRUE(kernel->commands(60).empty());
    }
}

TEST_F(GpuCommandsTest, GpuCapabilityVersionTwoUnitsByChip) {
    struct Case {
        const char *what;
        uint32_t arch;
        std::vector<uint8_t> cores;
        // The unit count the driver claims. Left empty, the model reports the real number of
        // units.
        std::optional<uint8_t> reported;
        QzmpReturn coreState;
        size_t coreCount;
        // Follows the claimed count even where coreCount cannot. With 39 units of data and a claim
        // of 200, mpx is 200 but only 39 core entries may be read, or decoding would run past the
        // reply.
        uint16_t mpx;
    } cases[] = {
        {"JD1", GpuModel::Jd1, {8, 8, 6}, {}, QZMP_OK, 3, 3},
        {"JD1 without units", GpuModel::Jd1, {}, {}, QZMP_OK, 0, 0},
        {"JD1 count beyond the data", GpuModel::Jd1, std::vector<uint8_t>(39, 4), 200, QZMP_OK, 39, 200},
        {"WB2 ignores the units", GpuModel::Wb2, {8, 8, 6}, {}, QZMP_NOT_SUPPORTED, 0, 3},
    };
    // 5000 MHz is 5000000000 Hz, more than 32 bits can hold, so the multiplication has to be done
    // in 64 bits.
    model->maxClockMhz = 5000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        model->unitCores = c.cores;
        model->reportedUnits = c.reported;
        auto acc = open(c.arch);
        const auto r = acc->doQueryGpuCapV2();
        ASSERT_EQ(r.state, QZMP_OK);
        EXPECT_EQ(r.value.mpxCount.value, c.mpx);
        EXPECT_EQ(r.value.maxClock.value, 5000000000ull);
        EXPECT_EQ(r.value.capByte.state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(r.value.capWord.state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(r.value.coreSpecs.state, c.coreState);
        // Must stop the test on a mismatch, because the loop below indexes by the expected count.
        ASSERT_EQ(r.value.coreSpecs.value.size(), c.coreCount);
        for (size_t i = 0; i < c.coreCount; ++i) EXPECT_EQ(r.value.coreSpecs.value[i].coreCount, c.cores[i]);
    }
}

// Kind and index get different values, 1 and 2, so exchanged words would be seen. Kind 1 picks the
// second number of a fan, 1800 for fan 2, and kind 0 the first, 50.
TEST_F(GpuCommandsTest, FanSpeedSendsTheKindFirst) {
    model->fans = {{30, 1200}, {40, 1500}, {50, 1800}};
    auto acc = open(GpuModel::Wb2);
    QueryFanSpeedParam p;
    p.fanIndex = 2;
    p.kind = 1;
    const auto r = acc->doQueryFanSpeedV1(p);
    ASSERT_EQ(r.state, QZMP_OK);
    EXPECT_EQ(r.value, 1800u);
    p.kind = 0;
    EXPECT_EQ(acc->doQueryFanSpeedV1(p).value, 50u);
    const auto frames = kernel->commands(54);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].data32(0), 1u);
    EXPECT_EQ(frames[0].data32(4), 2u);
    EXPECT_EQ(acc->doQueryFanChnlCountV1().value, 3u);
    p.fanIndex = 3;  // no such fan: the driver refuses it
    EXPECT_EQ(acc->doQueryFanSpeedV1(p).state, QZMP_INVALID_ARGUMENT);
}

// On LORM the power query is declined before anything is sent, and without an error line, since
// this is no failure.
TEST_F(GpuCommandsTest, PowerIsNotAskedOfLorm) {
    model->power[1] = 150000;
    model->powerLimit[POWER_LIMIT_ENFORCED] = 250000;
    QueryPowerUsageParam p;
    p.domain = 1;
    auto lorm = open(GpuModel::Lorm);
    // Taken after opening, so that only lines written by the query itself would count.
    const size_t lines = log.size();
    const auto none = lorm->doQueryPowerV1(p);
    EXPECT_EQ(none.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(none.value, 0u);
    EXPECT_TRUE(kernel->commands(55).empty());
    EXPECT_EQ(log.size(), lines);

    auto wb2 = open(GpuModel::Wb2);
    EXPECT_EQ(wb2->doQueryPowerV1(p).value, 150000u);
    ASSERT_EQ(kernel->commands(55).size(), 1u);
    EXPECT_EQ(kernel->commands(55)[0].data32(0), 1u);
    const auto limit = wb2->doQueryPowerLimitV0(POWER_LIMIT_ENFORCED);
    EXPECT_EQ(limit.value, 250000u);
    EXPECT_EQ(kernel->commands(72)[0].data32(0), 2u);
}

// The same quantity travels in a different form on each chip. JD1 sends 45.5 degrees as the
// integer 45500, LORM sends whole degrees, and WB1 and WB2 send floats, WB2 in thousandths.
TEST_F(GpuCommandsTest, TemperatureAndVoltageDecodedByChip) {
    struct Case {
        const char *what;
        uint32_t arch;
        double temperature;
        double voltage;
        QzmpReturn state;
        float wantTemperature;
        // Voltage is not brought to one scale: 0.85 on WB2 stays 0.85 and 850 on JD1 stays 850.
        float wantVoltage;
    } cases[] = {
        {"WB2 float thousandths", GpuModel::Wb2, 45.5, 0.85, QZMP_OK, 45.5f, 0.85f},
        {"WB1 float", GpuModel::Wb1, 61.25, 0.9, QZMP_OK, 61.25f, 0.9f},
        {"JD1 integer thousandths", GpuModel::Jd1, 45.5, 850, QZMP_OK, 45.5f, 850.0f},
        {"LORM whole degrees", GpuModel::Lorm, 45, 900, QZMP_OK, 45.0f, 900.0f},
        {"unknown chip", GpuModel::Unknown, 45, 900, QZMP_NOT_SUPPORTED, 0.0f, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The model encodes by this value and the accessor decodes by the one given to open(), so
        // the two must agree.
        model->arch = static_cast<GpuModel::Arch>(c.arch);
        model->temperature[2] = c.temperature;
        model->voltage[1] = c.voltage;
        auto acc = open(c.arch);
        QueryTemperParam t;
        t.sensor = 2;
        QueryVoltageParam v;
        v.domain = 1;
        const auto temp = acc->doQueryTemperV1(t);
        const auto volt = acc->doQueryVoltageV1(v);
        EXPECT_EQ(temp.state, c.state);
        EXPECT_EQ(volt.state, c.state);
        EXPECT_FLOAT_EQ(temp.value, c.wantTemperature);
        EXPECT_FLOAT_EQ(volt.value, c.wantVoltage);
        // Sent also when the chip's format is unknown.
        ASSERT_EQ(kernel->commands(56).size(), 1u);
        EXPECT_EQ(kernel->commands(56)[0].data32(0), 2u);
        ASSERT_EQ(kernel->commands(65).size(), 1u);
        EXPECT_EQ(kernel->commands(65)[0].data32(0), 1u);
    }
}

// The two limits differ in each row, so reading them in the wrong order would fail.
TEST_F(GpuCommandsTest, TemperatureLimitsFirstThresholdIsTypeOne) {
    struct Case {
        const char *what;
        uint32_t arch;
        double type1, type0;
        uint32_t want1, want0;
    } cases[] = {
        {"JD1 thousandths", GpuModel::Jd1, 95, 105, 95, 105},
        {"JD1 remainder dropped", GpuModel::Jd1, 95.999, 105.5, 95, 105},
        {"WB2 degrees", GpuModel::Wb2, 95, 105, 95, 105},
        {"LORM degrees", GpuModel::Lorm, 80, 90, 80, 90},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        model->arch = static_cast<GpuModel::Arch>(c.arch);
        model->thresholdType1 = c.type1;
        model->thresholdType0 = c.type0;
        auto acc = open(c.arch);
        const auto r = acc->doQueryTemperatureLimitInfoV1();
        ASSERT_EQ(r.state, QZMP_OK);
        EXPECT_EQ(r.value.thresholdType1.value, c.want1);
        EXPECT_EQ(r.value.thresholdType0.value, c.want0);
        EXPECT_EQ(r.value.thresholdType1.state, QZMP_OK);
    }
}

}  // namespace
