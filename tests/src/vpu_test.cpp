// The video component over a scripted video feature: the core table built
// once, the groups, the showcase core, session numbering and the answers of
// each construction outcome.
#include <gtest/gtest.h>

#include <array>

#include <string>
#include <vector>

#include "platform/cml/common/device_model_table.h"
#include "tests/src/vpu_fakes.h"
#include "tests/support/log_capture.h"

namespace vputest {
namespace {

using qzml::Vpu;
using Lines = std::vector<std::string>;

// The error lines that the component logged, in the short form, and nothing
// of the other components.
Lines vpuErrors(qztest::LogCapture &log) {
    // A line is kept when it names vpu.cpp as its source and carries the error level; shorten()
    // then brings it to the short form the expected texts use, such as "E getClock >> Condition
    // not match ! ".
    Lines out;
    for (const auto &l : log.all())
        if (l.find(" vpu.cpp:") != std::string::npos && l.find("] E/") != std::string::npos)
            out.push_back(qztest::LogCapture::shorten(l));
    // Clearing drops the other components' lines too, so the next call reports just what was
    // logged since this one. A log.count() made after this call cannot find earlier lines.
    log.clear();
    return out;
}

// Every operation with its result flattened, so one table can check them all.
struct Answer {
    // Starts as success, so an operation that leaves the code unwritten fails the tests that
    // expect an error.
    QzmlReturn code = QZML_SUCCESS;
    uint64_t value = 0;  // a number, or the sum of a record's or list's fields
    size_t length = 0;   // a list's length
};

// The name doubles as the method name in the expected log line ("E getClock >> ..."), so it must
// match the logged spelling exactly. run is a plain function pointer, which accepts a lambda only
// while it captures nothing.
struct Operation {
    const char *name;
    Answer (*run)(Vpu &);
};

// The reserved words are added too, so a sum of 0 proves that the whole record is zero. Widening
// the first operand makes the additions 64-bit; in 32 bits, large fields could wrap round to 0 and
// look like an empty record.
uint64_t sumOf(const QzmlVpuUtilization &r) {
    return uint64_t{r.utilization} + r.rsvd0 + r.encoderUtilization + r.decoderUtilization + r.rsvd1[0] + r.rsvd1[1];
}
// Includes the session id, so a zero sum also shows that a failed call did not leave the requested
// id in the record.
uint64_t sumOf(const QzmlVpuSessionMetrics &r) {
    uint64_t s = r.sessionId + uint64_t{r.codecFormat};
    for (auto m : r.metric) s += m;
    for (auto m : r.rsvd) s += m;
    return s;
}

// clang-format off
const Operation kOperations[] = {
    {"getUtilization", [](Vpu &v) { Answer a; a.value = sumOf(v.getUtilization(&a.code)); return a; }},
    {"getClock", [](Vpu &v) { Answer a; a.value = v.getClock(&a.code); return a; }},
    {"getMaxClock", [](Vpu &v) { Answer a; a.value = v.getMaxClock(&a.code); return a; }},
    {"getEncodeCapacity", [](Vpu &v) { Answer a; a.value = v.getEncodeCapacity(&a.code); return a; }},
    {"getDecodeCapacity", [](Vpu &v) { Answer a; a.value = v.getDecodeCapacity(&a.code); return a; }},
    {"getEncoderSessionStates", [](Vpu &v) { Answer a; a.length = v.getEncoderSessionStates(&a.code).size(); return a; }},
    {"getDecoderSessionStates", [](Vpu &v) { Answer a; a.length = v.getDecoderSessionStates(&a.code).size(); return a; }},
    {"getEncoderSessionMetrics", [](Vpu &v) { Answer a; a.value = sumOf(v.getEncoderSessionMetrics(1, &a.code)); return a; }},
    {"getDecoderSessionMetrics", [](Vpu &v) { Answer a; a.value = sumOf(v.getDecoderSessionMetrics(1, &a.code)); return a; }},
};
// clang-format on

// The owner, the five metric words and the codec.
Sv<VpuSsMetrics> metricsRecord(const std::array<uint32_t, 6> &words, uint32_t codec) {
    // The order of this pointer array fixes which word lands in which field: words[0] becomes the
    // owner and words[1] to words[5] become metric1 to metric5. All states are ok; a test that
    // needs a failing field changes that field's state afterwards.
    VpuSsMetrics m;
    Sv<uint32_t> *const fields[] = {&m.ownerId, &m.metric1, &m.metric2, &m.metric3, &m.metric4, &m.metric5};
    for (size_t i = 0; i < words.size(); ++i) *fields[i] = Sv<uint32_t>::ok(words[i]);
    m.codecFormat = Sv<VpuCodecFormat>::ok(static_cast<VpuCodecFormat>(codec));
    return Sv<VpuSsMetrics>::ok(m);
}

// A small engine that answers every query, so an operation that still asks
// the kernel would show a value.
void scriptAnsweringEngine(Rig &rig) {
    // The answers cover two cores, with slot 0 active on the first and slot 1 on the second. The
    // core specs are not set here: the caller scripts them before build(), because the feature
    // reads them when it is made.
    rig.utilization({40.0f, 40.0f});
    rig.clocks({700, 800});
    rig.sessions({{0}, {1}});
    FEAT_ALWAYS(*rig.port, QueryVpuSsMetricsCmd, metricsRecord({1, 2, 3, 5, 6, 7}, 4));
}

// Two ways to end up without a usable feature, one silent and one logged at construction, must
// look the same to callers: code 4, a zero or empty result and one error line per call.
TEST(VpuWithoutFeature, EveryOperationLogsAndAnswers4) {
    struct Setup {
        const char *what;
        bool withFeature;
        Sv<std::vector<VpuCoreSpecData>> specs;
        Lines construction;
    };
    // The failing specs still carry a one-core list beside their failure state. Code that used the
    // value without checking the state would find an encoder there and answer with a capacity of
    // 32.
    const Setup setups[] = {
        {"no video feature", false, Sv<std::vector<VpuCoreSpecData>>::ok({core(1, 1, 32)}), {}},
        // A failing core count leaves the object as one without the feature.
        {"core count fails",
         true,
         Sv<std::vector<VpuCoreSpecData>>(QZMP_FAILURE, {core(1, 1, 32)}),
         {"E Vpu >> Failed to get Vpu core count, st =  1 "}},
    };
    for (const auto &s : setups) {
        SCOPED_TRACE(s.what);
        // The capture has to exist before build(), since the second setup expects an error line
        // from the construction itself.
        qztest::LogCapture log;
        Rig rig;
        rig.specs(s.specs);
        scriptAnsweringEngine(rig);
        Vpu &vpu = rig.build(s.withFeature);
        // Besides checking the construction lines, this empties the log, so the first operation
        // below is compared with its own line alone.
        EXPECT_EQ(vpuErrors(log), s.construction);
        EXPECT_EQ(vpu.coreTable().featObj, nullptr);
        for (const auto &op : kOperations) {
            const Answer a = op.run(vpu);
            EXPECT_EQ(a.code, QZML_ERROR_NOT_SUPPORTED) << op.name;
            EXPECT_EQ(a.value, 0u) << op.name;
            EXPECT_EQ(a.length, 0u) << op.name;
            EXPECT_EQ(vpuErrors(log), Lines{std::string("E ") + op.name + " >> Feat not supported ! "}) << op.name;
        }
        // Nothing but the feature's own reading of the specs reached the kernel.
        for (const auto &call : rig.port->calls) EXPECT_EQ(call, "QueryVpuCoreSpecsCmd");
    }
}

// On a mediated device the feature exists and the engine would answer, so the refusals come from
// the device type alone. Session id 1 lies within both groups (8 encoder and 4 decoder sessions),
// so the metrics calls succeed.
TEST(VpuOnMediatedGpu, UtilisationAndClocksAnswer4SilentlyTheRestIsAnswered) {
    qztest::LogCapture log;
    Rig rig(DEV_TYPE_MDEV);
    rig.specs({core(0, 1, 4), core(1, 1, 8)});
    scriptAnsweringEngine(rig);
    Vpu &vpu = rig.build();
    for (const auto &op : kOperations) {
        const Answer a = op.run(vpu);
        const std::string name = op.name;
        if (name == "getUtilization" || name == "getClock" || name == "getMaxClock") {
            EXPECT_EQ(a.code, QZML_ERROR_NOT_SUPPORTED) << name;
            EXPECT_EQ(a.value, 0u) << name;
        } else {
            EXPECT_EQ(a.code, QZML_SUCCESS) << name;
        }
    }
    // The three refusals write no error line, unlike the calls on a device without the feature,
    // which log "Feat not supported".
    EXPECT_TRUE(vpuErrors(log).empty());
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    EXPECT_EQ(vpu.getEncodeCapacity(&code), 8u);
    EXPECT_EQ(vpu.getDecodeCapacity(&code), 4u);
    // The length comes from the encoder's maximum of 8 in the specs, although the scripted answer
    // lists 32 slots for that core.
    EXPECT_EQ(vpu.getEncoderSessionStates(&code).size(), 8u);
}

// A core whose type, thread count or session count cannot be read stops the building of the table:
// the cores before it stay usable, and the ones after it are not recorded even if they read well.
TEST(VpuConstruction, AFailingFieldEndsTheTableAtThatCore) {
    struct Case {
        Sv<uint32_t> VpuCoreSpecData::*field;  // null: the core type
        const char *message;
    };
    // The type is held in an Sv of another type than the two counts, so the member pointer cannot
    // name it and null stands for it.
    const Case cases[] = {
        {nullptr, "E Vpu >> Failed to get Vpu core type[ 2 ], st =  8 "},
        {&VpuCoreSpecData::threadCount, "E Vpu >> Failed to get Vpu core th count[ 2 ], st =  8 "},
        {&VpuCoreSpecData::maxInstanceCount, "E Vpu >> Failed to get Vpu core max inst count[ 2 ], st =  8 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        qztest::LogCapture log;
        Rig rig;
        // The session counts are distinct so that the capacities reveal which cores were counted.
        // Ending at core 2 gives 10 and 20; skipping just that core would give a decode capacity
        // of 20 + 80 = 100, and keeping it an encode capacity of 10 + 40 = 50.
        std::vector<VpuCoreSpecData> cores = {core(1, 1, 10), core(0, 2, 20), core(1, 1, 40), core(0, 1, 80)};
        // Just the state is damaged and the value stays readable, so the table has to end because
        // of the state.
        if (c.field == nullptr)
            cores[2].type.state = QZMP_FILE_READ_FAILED;
        else
            (cores[2].*c.field).state = QZMP_FILE_READ_FAILED;
        rig.specs(cores);
        Vpu &vpu = rig.build();
        // A single line is expected: core 3 is not looked at after the failure, and the part of
        // the table already built causes no further message.
        EXPECT_EQ(vpuErrors(log), Lines{c.message});
        EXPECT_EQ(vpu.coreTable().cores.size(), 2u);
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        EXPECT_EQ(vpu.getEncodeCapacity(&code), 10u);
        EXPECT_EQ(code, QZML_SUCCESS);
        EXPECT_EQ(vpu.getDecodeCapacity(&code), 20u);
        EXPECT_EQ(code, QZML_SUCCESS);
    }
}

// A failed maximum clock differs from the other spec fields: the core stays in the table and the
// failure surfaces when the clock is asked for, not at construction.
TEST(VpuConstruction, TheMaxClockStateIsKeptAsRead) {
    qztest::LogCapture log;
    Rig rig;
    auto cores = std::vector<VpuCoreSpecData>{core(0, 1, 32, 850), core(1, 1, 32, 1300)};
    // The maximum clock's state is not a reason to drop a core.
    cores[1].maxClock.state = QZMP_FAILURE;
    rig.specs(cores);
    Vpu &vpu = rig.build();
    EXPECT_TRUE(vpuErrors(log).empty());
    ASSERT_EQ(vpu.coreTable().cores.size(), 2u);

    // The showcase core is the encoder; its clock reading comes with the
    // mapped state of the record, through the one consuming helper.
    QzmlReturn code = QZML_SUCCESS;
    // The value is handed out together with the error code, so a caller has to look at the code
    // and cannot rely on a failed reading being 0.
    EXPECT_EQ(vpu.getMaxClock(&code), 1300u);
    EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
    EXPECT_EQ(log.count("Consuming mv with error, state =  1  ( vpu.cpp : "), 1u);
}

// A group's utilisation is the sum over its cores divided by the sum of their threads, with the
// fraction dropped. The overall figure does the same over all cores, including those that are
// neither decoder nor encoder.
TEST(VpuGroups, OtherCoreTypesCountOnlyTowardTheOverallUtilisation) {
    struct Case {
        const char *what;
        std::vector<VpuCoreSpecData> cores;
        std::vector<float> util;
        QzmlVpuUtilization expected;
    };
    // First case: 130 / 4 = 32.5 gives 32, the encoder 50 / 1 = 50, the decoders 80 / 3 = 26.7
    // gives 26. The third kind adds 30 over 2 threads, so the overall becomes 160 / 6 = 26.7,
    // giving 26, while both groups stay as they were. Without decoders, 159 / 4 = 39.75 gives 39,
    // and the decoder group, which has no threads to divide by, answers 0.
    const Case cases[] = {
        {"two decoders and an encoder",
         {core(0, 1, 32), core(0, 2, 32), core(1, 1, 32)},
         {20.0f, 60.0f, 50.0f},
         {32, 0, 50, 26, {0, 0}}},
        {"a core of a third kind",
         {core(0, 1, 32), core(0, 2, 32), core(1, 1, 32), core(7, 2, 16)},
         {20.0f, 60.0f, 50.0f, 30.0f},
         {26, 0, 50, 26, {0, 0}}},
        {"no decoder", {core(1, 2, 32), core(1, 2, 32)}, {99.0f, 60.0f}, {39, 0, 39, 0, {0, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.specs(c.cores);
        rig.utilization(c.util);
        Vpu &vpu = rig.build();
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        const auto r = vpu.getUtilization(&code);
        EXPECT_EQ(code, QZML_SUCCESS);
        EXPECT_EQ(r.utilization, c.expected.utilization);
        EXPECT_EQ(r.rsvd0, 0u);
        EXPECT_EQ(r.encoderUtilization, c.expected.encoderUtilization);
        EXPECT_EQ(r.decoderUtilization, c.expected.decoderUtilization);
        EXPECT_EQ(r.rsvd1[0] | r.rsvd1[1], 0u);
    }

    // The third kind is no part of any capacity or session numbering.
    Rig rig;
    // The third kind sits between the two others with 16 sessions; counting it would raise the sum
    // below from 12 to 28.
    rig.specs({core(0, 1, 4), core(7, 1, 16), core(1, 1, 8)});
    Vpu &vpu = rig.build();
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    EXPECT_EQ(vpu.getEncodeCapacity(&code) + vpu.getDecodeCapacity(&code), 12u);
    // The group stores the core's position in the spec list, which is also the position used to
    // look up per-core answers, not its position within the group.
    EXPECT_EQ(vpu.coreTable().others.coreIdxs, std::vector<uint32_t>{1});
}

// One unusable reading voids the whole record: in the short list both decoders have data, yet
// their share is not reported either.
TEST(VpuUtilization, FailuresGiveTheZeroRecord) {
    struct Case {
        const char *what;
        Sv<std::vector<Sv<float>>> answer;
        QzmlReturn code;
        Lines log;
    };
    const Case cases[] = {
        // The encoders are walked first: core 2 is missing from the list.
        {"short list",
         Sv<std::vector<Sv<float>>>::ok(okEach<float>({10.0f, 20.0f})),
         QZML_ERROR_UNKNOWN,
         {"E getUtilization >> Failed to get util data for core id  2 "}},
        {"query fails",
         Sv<std::vector<Sv<float>>>(QZMP_TIMEOUT, {}),
         QZML_ERROR_TIMEOUT,
         {"E getUtilization >> Mv error, state =  14 "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qztest::LogCapture log;
        Rig rig;
        rig.specs({core(0, 1, 32), core(0, 1, 32), core(1, 1, 32)});
        FEAT_ALWAYS(*rig.port, QueryVpuUtilizationCmd, c.answer);
        Vpu &vpu = rig.build();
        QzmlReturn code = QZML_SUCCESS;
        EXPECT_EQ(sumOf(vpu.getUtilization(&code)), 0u);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(vpuErrors(log), c.log);
    }
}

// The clock is the entry of the per-core list at the showcase index: the first encoder, or core 0
// when there is none. With cores 0, 0, 1, 1 that index is 2, so the list 100, 200, 300, 400
// answers 300. A list that does not reach the index is an error, not a reason to fall back to
// another core.
TEST(VpuClock, TheShowcaseCoreStandsForTheEngine) {
    struct Case {
        const char *what;
        std::vector<VpuCoreSpecData> cores;
        std::vector<uint32_t> clocks;
        uint32_t clock;
        QzmlReturn code;
        Lines log;
    };
    const Case cases[] = {
        {"first encoder",
         {core(0, 1, 32), core(0, 1, 32), core(1, 1, 32), core(1, 1, 32)},
         {100, 200, 300, 400},
         300,
         QZML_SUCCESS,
         {}},
        {"no encoder: core 0", {core(0, 1, 32), core(0, 1, 32)}, {100, 200}, 100, QZML_SUCCESS, {}},
        {"list too short",
         {core(0, 1, 32), core(0, 1, 32), core(1, 1, 32)},
         {100, 200},
         0,
         QZML_ERROR_UNKNOWN,
         {"E getClock >> Showcase index oor, index =  2 , vec size =  2 "}},
        {"empty list", {core(1, 1, 32)}, {}, 0, QZML_ERROR_UNKNOWN, {"E getClock >> Condition not match ! "}},
        // The clock does not look at the table.
        {"no core recorded", {}, {640, 700}, 640, QZML_SUCCESS, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qztest::LogCapture log;
        Rig rig;
        rig.specs(c.cores);
        rig.clocks(c.clocks);
        Vpu &vpu = rig.build();
        // No case expects this starting code, so a match proves that the call wrote it, on success
        // as well as on failure.
        QzmlReturn code = QZML_ERROR_INVALID_ARGUMENT;
        EXPECT_EQ(vpu.getClock(&code), c.clock);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(vpuErrors(log), c.log);
    }

    Rig rig;
    rig.specs({core(0, 1, 32), core(0, 1, 32)});
    // A failed query passes on its own mapped state, here as a driver access error, where an
    // answered but unusable list gives the unknown error.
    FEAT_ALWAYS(*rig.port, QueryVpuClocksCmd, Sv<std::vector<Sv<uint32_t>>>(QZMP_NOT_INITIALIZED, {}));
    Vpu &vpu = rig.build();
    QzmlReturn code = QZML_SUCCESS;
    EXPECT_EQ(vpu.getClock(&code), 0u);
    EXPECT_EQ(code, QZML_ERROR_DRIVER_ACCESS);
}

// The withheld model has the same cores and clocks as the other one, so the model name alone
// decides. The refusal is silent and does not touch the current clock.
TEST(VpuMaxClock, ComesFromTheTableAndIsWithheldForOneModel) {
    struct Case {
        const char *model;
        uint32_t maxClock;
        QzmlReturn code;
    };
    const Case cases[] = {{"QZV Test", 1300, QZML_SUCCESS},
                          {qzmp::kMaxClockUnsupportedModel, 0, QZML_ERROR_NOT_SUPPORTED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        qztest::LogCapture log;
        Rig rig;
        // The maxima differ from core to core and from the current clocks below, so 1300 can only
        // be the encoder's table entry and 1250 only its current reading.
        rig.specs({core(0, 1, 32, 1100), core(0, 2, 32, 770), core(1, 1, 32, 1300)});
        rig.clocks({900, 600, 1250});
        Vpu &vpu = rig.build(true, c.model);
        QzmlReturn code = QZML_ERROR_INVALID_ARGUMENT;
        EXPECT_EQ(vpu.getMaxClock(&code), c.maxClock);
        EXPECT_EQ(code, c.code);
        // The clock is answered either way, and only it asks the kernel.
        EXPECT_EQ(vpu.getClock(&code), 1250u);
        EXPECT_EQ(code, QZML_SUCCESS);
        EXPECT_TRUE(vpuErrors(log).empty());
        // The exact list shows that the specs were read once, at build(), that the maximum clock
        // added no query and that the current clock added one.
        EXPECT_EQ(rig.port->calls, (Lines{"QueryVpuCoreSpecsCmd", "QueryVpuClocksCmd"}));
    }
}

// An empty but successful spec list is not the same as a missing feature: the feature object is
// there, so the code is 999 and not 4, and the log line differs too.
TEST(VpuWithoutCores, TableOperationsAnswer999) {
    qztest::LogCapture log;
    Rig rig;
    rig.specs(std::vector<VpuCoreSpecData>{});
    scriptAnsweringEngine(rig);
    Vpu &vpu = rig.build();
    ASSERT_NE(vpu.coreTable().featObj, nullptr);
    for (const auto &op : kOperations) {
        // The clock does not consult the table, so with the scripted engine it would succeed here;
        // the clock test covers it with an empty table.
        if (std::string(op.name) == "getClock") continue;
        const Answer a = op.run(vpu);
        EXPECT_EQ(a.code, QZML_ERROR_UNKNOWN) << op.name;
        EXPECT_EQ(a.value + a.length, 0u) << op.name;
        EXPECT_EQ(vpuErrors(log), Lines{std::string("E ") + op.name + " >> Condition not match ! "}) << op.name;
    }
}

// An empty group is a valid state: its capacity is 0 and its state list is empty, both with
// success. Asking for one of its sessions is an error, since no id can belong to it.
TEST(VpuWithoutEncoder, TheEncoderGroupIsEmptyButAnswers) {
    qztest::LogCapture log;
    Rig rig;
    rig.specs({core(0, 1, 32), core(0, 2, 32)});
    scriptAnsweringEngine(rig);
    Vpu &vpu = rig.build();
    EXPECT_EQ(vpu.getShowcaseIdx(), 0u);
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    EXPECT_EQ(vpu.getEncodeCapacity(&code), 0u);
    EXPECT_EQ(code, QZML_SUCCESS);
    // Reset so that the success left by the capacity call cannot satisfy the next check.
    code = QZML_ERROR_UNKNOWN;
    EXPECT_TRUE(vpu.getEncoderSessionStates(&code).empty());
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_TRUE(vpuErrors(log).empty());
    // Even id 0 gets the unknown error and a log line here. In a group that has cores, an id that
    // is too high gets the invalid argument error without any line.
    EXPECT_EQ(sumOf(vpu.getEncoderSessionMetrics(0, &code)), 0u);
    EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
    EXPECT_EQ(vpuErrors(log), Lines{"E getIdxBySessionId >> Condition not match ! "});
}

// Encoders on cores 3, 4 and 5 with 32 sessions each, after three decoders.
Rig sessionRig(std::vector<QueryVpuSsMetricsParam> *asked, Sv<VpuSsMetrics> answer) {
    // The handler keeps the caller's pointer, so the vector must outlive the rig; the tests
    // declare it first for that reason. The answer is captured by value, and the handler lives in
    // the shared port, so it survives returning the rig.
    Rig rig;
    rig.specs({core(0, 1, 32), core(0, 1, 32), core(0, 1, 32), core(1, 1, 32), core(1, 1, 32), core(1, 1, 32)});
    rig.port->on<QueryVpuSsMetricsCmd>("QueryVpuSsMetricsCmd", [asked, answer](const QueryVpuSsMetricsParam &p) {
        asked->push_back(p);
        return answer;
    });
    return rig;
}

// A session id runs through the group's cores in order, and the cores outside the group take up no
// numbers. The query must receive the index of the core in the whole engine and the slot within
// that core.
TEST(VpuSessionMetrics, SessionsAreNumberedAcrossTheGroupsCores) {
    struct Case {
        uint32_t sessionId;
        QzmlReturn code;
        int core;  // -1: nothing asked
        uint32_t slot;
    };
    // With three encoders of 32 sessions, id 40 passes the 32 of core 3 and becomes slot 8 of core
    // 4, and 95 = 64 + 31 is the last slot of core 5. 96 is the first id past the end, and the
    // largest 32-bit id checks that the walk does not wrap into a valid slot.
    const Case cases[] = {
        {0, QZML_SUCCESS, 3, 0},
        {40, QZML_SUCCESS, 4, 8},
        {95, QZML_SUCCESS, 5, 31},
        {96, QZML_ERROR_INVALID_ARGUMENT, -1, 0},
        {0xFFFFFFFFu, QZML_ERROR_INVALID_ARGUMENT, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sessionId);
        qztest::LogCapture log;
        std::vector<QueryVpuSsMetricsParam> asked;
        Rig rig = sessionRig(&asked, metricsRecord({11, 12, 4321, 14, 15, 16}, 5));
        Vpu &vpu = rig.build();
        QzmlReturn code = QZML_SUCCESS;
        const auto r = vpu.getEncoderSessionMetrics(c.sessionId, &code);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(vpuErrors(log).empty());
        if (c.core < 0) {
            // A bad id is rejected before any query, and the record stays zero, without the
            // requested id in it.
            EXPECT_TRUE(asked.empty());
            EXPECT_EQ(sumOf(r), 0u);
            continue;
        }
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].coreIndex, static_cast<uint32_t>(c.core));
        EXPECT_EQ(asked[0].instanceIndex, c.slot);
        // The record carries the id as the caller gave it, not the slot.
        EXPECT_EQ(r.sessionId, c.sessionId);
        // The owner comes first in the public metric array, followed by the five metric words in
        // their order.
        const uint32_t words[6] = {11, 12, 4321, 14, 15, 16};
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(r.metric[i], words[i]) << i;
        EXPECT_EQ(r.codecFormat, 5u);
        EXPECT_EQ(r.rsvd[0] | r.rsvd[1] | r.rsvd[2] | r.rsvd[3], 0u);
    }

    // The decoders number their own sessions from 0.
    std::vector<QueryVpuSsMetricsParam> asked;
    Rig rig = sessionRig(&asked, metricsRecord({1, 2, 3, 5, 6, 7}, 4));
    Vpu &vpu = rig.build();
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    // 33 passes the 32 sessions of core 0 and leaves slot 1 of core 1. In the encoder numbering
    // the same id would have led to core 4.
    vpu.getDecoderSessionMetrics(33, &code);
    EXPECT_EQ(code, QZML_SUCCESS);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].coreIndex, 1u);
    EXPECT_EQ(asked[0].instanceIndex, 1u);
}

// Either the query as a whole or one field of its answer can fail; both yield an empty record and
// the mapped code of the state that failed.
TEST(VpuSessionMetrics, AFailingAnswerGivesTheZeroRecord) {
    auto badField = metricsRecord({11, 12, 4321, 14, 15, 16}, 5);
    // The other fields stay ok, so the zero record expected below shows that one bad field
    // discards the good ones as well.
    badField.value.metric4.state = QZMP_NOT_FOUND;
    struct Case {
        const char *what;
        Sv<VpuSsMetrics> answer;
        QzmlReturn code;
        const char *log;
    };
    const Case cases[] = {
        {"query fails", Sv<VpuSsMetrics>(QZMP_DRIVER_ACCESS_FAILED, {}), QZML_ERROR_DRIVER_ACCESS,
         "getSessionMetrics >> Mv error, state =  10 "},
        {"a field fails", badField, QZML_ERROR_NOT_FOUND,
         "consumeMv >> Consuming mv with error, state =  7  ( vpu.cpp : "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qztest::LogCapture log;
        std::vector<QueryVpuSsMetricsParam> asked;
        Rig rig = sessionRig(&asked, c.answer);
        Vpu &vpu = rig.build();
        QzmlReturn code = QZML_SUCCESS;
        // Id 40 is valid in this rig, so the error comes from the scripted answer. A record still
        // holding the id would sum to at least 40.
        EXPECT_EQ(sumOf(vpu.getEncoderSessionMetrics(40, &code)), 0u);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(log.count(c.log), 1u);
    }
}

// The table has one entry for each session of the group, 1 where the slot is active, laid out in
// the numbering that the session metrics use.
TEST(VpuSessionStates, ActiveSlotsAreMarkedAcrossTheGroup) {
    qztest::LogCapture log;
    Rig rig;
    rig.specs({core(0, 1, 32), core(1, 1, 16), core(0, 1, 32)});
    rig.sessions({{0, 5}, {3}, {1}});
    Vpu &vpu = rig.build();
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    const auto table = vpu.getDecoderSessionStates(&code);
    EXPECT_EQ(code, QZML_SUCCESS);
    std::vector<uint32_t> expected(64, 0);
    // Slot 1 of core 2 lands at 32 + 1 = 33, because just the decoder before it counts. Adding the
    // 16 sessions of the encoder in between would put it at 49.
    expected[0] = expected[5] = expected[33] = 1;
    EXPECT_EQ(table, expected);

    // 16 entries, as the specs say, although the scripted answer holds 32 slots for this core.
    std::vector<uint32_t> encoders(16, 0);
    encoders[3] = 1;
    EXPECT_EQ(vpu.getEncoderSessionStates(&code), encoders);
    EXPECT_TRUE(vpuErrors(log).empty());
}

// A slot the kernel lists at or beyond its core's maximum belongs to no
// session of the table: it must neither mark the next core's session nor be
// written outside the table.
TEST(VpuSessionStates, ASlotBeyondItsCoresMaximumMarksNothing) {
    Rig rig;
    rig.specs({core(0, 1, 32), core(0, 1, 32)});
    // The helper widens a core's list to hold its highest slot, so core 0 answers 41 states and
    // core 1 answers 901. Unchecked, slot 40 of core 0 would mark entry 40, which is slot 8 of
    // core 1, and slots 32 and 900 of core 1 would fall on entries 64 and 932 of a table with 64.
    rig.sessions({{2, 40}, {1, 32, 900}}, 32);
    Vpu &vpu = rig.build();
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    const auto table = vpu.getDecoderSessionStates(&code);
    // The surplus slots are ignored and do not turn the call into a failure.
    EXPECT_EQ(code, QZML_SUCCESS);
    std::vector<uint32_t> expected(64, 0);
    expected[2] = expected[33] = 1;
    EXPECT_EQ(table, expected);
}

// How much comes back depends on where the failure occurs: before any core is handled the list is
// empty, while a failure during the walk returns the table as far as it was filled. The code has
// to be checked in both cases, since a full-length table does not mean success.
TEST(VpuSessionStates, FailuresOfTheQuery) {
    struct Case {
        const char *what;
        Sv<std::vector<std::vector<Sv<VpuSsInstState>>>> answer;
        QzmlReturn code;
        std::vector<uint32_t> table;
        Lines log;
    };
    // Slot 4 of core 0 is marked before the walk reaches core 1, for which the answer has no
    // entry; the 32 sessions of core 1 therefore stay 0.
    std::vector<uint32_t> markedSoFar(64, 0);
    markedSoFar[4] = 1;
    const Case cases[] = {
        {"query fails",
         Sv<std::vector<std::vector<Sv<VpuSsInstState>>>>(QZMP_FAILURE, {}),
         QZML_ERROR_UNKNOWN,
         {},
         {"E getSessionStates >> Mv error, state =  1 "}},
        {"no core at all",
         Sv<std::vector<std::vector<Sv<VpuSsInstState>>>>::ok({}),
         QZML_ERROR_UNKNOWN,
         {},
         {"E getSessionStates >> Condition not match ! "}},
        // The table comes back at its full length with what was marked.
        {"list shorter than the group",
         Sv<std::vector<std::vector<Sv<VpuSsInstState>>>>::ok(activeSlots({{4}})),
         QZML_ERROR_UNKNOWN,
         markedSoFar,
         {"E getSessionStates >> Core index oor, index =  1 , vec size =  1 "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qztest::LogCapture log;
        Rig rig;
        rig.specs({core(0, 1, 32), core(0, 1, 32)});
        FEAT_ALWAYS(*rig.port, QueryVpuSessionStatesCmd, c.answer);
        Vpu &vpu = rig.build();
        QzmlReturn code = QZML_SUCCESS;
        EXPECT_EQ(vpu.getDecoderSessionStates(&code), c.table);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(vpuErrors(log), c.log);
    }
}

}  // namespace
}  // namespace vputest
