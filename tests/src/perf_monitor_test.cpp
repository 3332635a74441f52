// The device performance monitor over a scripted engine: what a start
// configures, how starts, stops and samples fail, and the two metrics.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/perf_monitor.h"
#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/counter_tables.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"
#include "tests/src/scripted_engine.h"
#include "tests/support/log_capture.h"

namespace {

using pfmtest::Engine;
using pfmtest::Script;
using qzml::PerfMonitor;

// Not zero, so a sample whose device id was left at zero would fail the check against it.
constexpr uint32_t kGpuIndex = 7;

// Holds the script by shared pointer, so a test can still change the engine's answers and read its
// records after the monitor has taken ownership of the engine. Tests that need other places or
// results overwrite entries before or between calls.
struct MonitorFixture {
    MonitorFixture() {
        // Each place is wrapper, instance, group. The list is unsorted on purpose, repeats {0, 3,
        // 1} and puts instance 1 of wrapper 0 in two groups, so one start shows the sorting, the
        // dropping of duplicates and the choice of one group per instance.
        script->places[110] = {{2, 1, 4}, {0, 3, 1}, {0, 3, 1}, {0, 1, 2}, {0, 1, 5}};
        script->places[33] = {{1, 0, 0}};
        script->places[1797] = {{0, 4, 1}, {5, 2, 3}};
        // Mixes block groups 0, 1 and 2. Instance 6 of wrapper 0 appears in groups 0 and 2, and
        // only the filter on block group 0 explains the loss of {1, 6, 1}.
        script->places[2010] = {{0, 6, 0}, {0, 6, 2}, {1, 6, 1}, {6, 0, 0}};
    }
    // Each call wraps the same script in a new engine, so the settings must be in the script
    // before the call that reads them, not before make().
    std::unique_ptr<PerfMonitor> make() {
        return std::make_unique<PerfMonitor>(kGpuIndex, std::make_unique<pfmtest::ScriptedEngine>(script));
    }
    std::shared_ptr<Script> script = std::make_shared<Script>();
    qztest::LogCapture log;
};

// Flattens a wrapper's instances into (instance, group) pairs in their configured order, so one
// comparison checks content, order and count together.
std::vector<std::pair<uint32_t, uint32_t>> instancesOf(const Engine::WrapperConfig &w) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto &i : w.instances) out.emplace_back(i.instanceId, i.group);
    return out;
}

TEST(PerfMonitorStart, ConfiguresThePlacesOfTheGroupsCounterOnEveryCore) {
    MonitorFixture f;
    f.script->arch = 3;
    f.script->cores = 2;
    // Only bit 0 is set, so of the wrappers 0 and 2 that the places name, core 1 gets wrapper 0
    // alone. The start goes on with a warning instead of failing.
    f.script->masks[1] = 0x1;  // core 1 lacks wrapper 2
    auto monitor = f.make();
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    monitor->startPfm(&code, 1);
    ASSERT_EQ(code, QZML_SUCCESS);
    EXPECT_TRUE(monitor->isStarted());
    // A single query of (arch, counter) although there are two cores: the places are looked up
    // once and then applied to each core.
    EXPECT_EQ(f.script->placeQueries, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 110}}));

    // Sorted by wrapper, instance and group, duplicates dropped, one group
    // per instance (the first).
    ASSERT_EQ(f.script->coreConfigs.size(), 2u);
    const auto &core0 = f.script->coreConfigs[0];
    EXPECT_EQ(core0.coreId, 0u);
    ASSERT_EQ(core0.wrappers.size(), 2u);
    EXPECT_EQ(core0.wrappers[0].wrapperId, 0u);
    // From {0, 1, 2} and {0, 1, 5} the lower group 2 stays, because sorting puts it first. The two
    // {0, 3, 1} collapse into one.
    EXPECT_EQ(instancesOf(core0.wrappers[0]), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {3, 1}}));
    EXPECT_EQ(core0.wrappers[1].wrapperId, 2u);
    EXPECT_EQ(instancesOf(core0.wrappers[1]), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 4}}));
    const auto &core1 = f.script->coreConfigs[1];
    EXPECT_EQ(core1.coreId, 1u);
    ASSERT_EQ(core1.wrappers.size(), 1u);
    EXPECT_EQ(core1.wrappers[0].wrapperId, 0u);
    EXPECT_EQ(instancesOf(core1.wrappers[0]), instancesOf(core0.wrappers[0]));
    // The whole line is compared, double spaces included, so a change to the spacing of the log
    // message breaks this check.
    EXPECT_EQ(f.log.take('W'),
              (std::vector<std::string>{"W addPfmCoreConfig >> core index  1  wrapper  2  is disable "}));

    // The global configuration is set once for the device, after the cores, since its instance
    // count is the sum over all of them: 2 + 1 on core 0 and 2 on core 1.
    ASSERT_EQ(f.script->globals.size(), 1u);
    const Engine::GlobalConfig &g = f.script->globals[0];
    EXPECT_EQ(g.mssEnable, 0);
    EXPECT_EQ(g.bytesPerInstance, 1048576u);
    EXPECT_EQ(g.instanceCount, 5u);  // three on core 0, two on core 1
    EXPECT_EQ(g.domainFlag, 1);
    EXPECT_EQ(g.triggerMode, 1u);
    EXPECT_EQ(g.firmwareParamA, 65535u);
    EXPECT_EQ(g.firmwareParamB, 1u);
    EXPECT_EQ(g.flagBits, 0u);
    // The firmware start has to come last, when the cores and the global configuration are in
    // place.
    EXPECT_EQ(f.script->calls.back(), "startPfm");

    // The running group again does nothing; another group is refused.
    const size_t calls = f.script->calls.size();
    // The number of engine calls is noted beforehand. If it is unchanged after both starts, the
    // monitor answered from its own state and did not touch the running dumper.
    monitor->startPfm(&code, 1);
    EXPECT_EQ(code, QZML_SUCCESS);
    monitor->startPfm(&code, 0);
    EXPECT_EQ(code, QZML_ERROR_IN_USE);
    EXPECT_EQ(f.script->calls.size(), calls);
    // A refused start must not overwrite the group that is running; metrics are checked against
    // it.
    EXPECT_EQ(monitor->group(), 1);
}

TEST(PerfMonitorStart, Jd1GroupZeroKeepsOnlyPlacesOfBlockGroupZero) {
    // The expected wrappers are nested as wrapper id, then (instance, group) pairs, the same shape
    // that is built from the recorded configuration below.
    struct Case {
        uint32_t group;
        uint32_t counter;
        std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>> wrappers;
    };
    // For group 0, counter 2010 has the places {0, 6, 0}, {0, 6, 2}, {1, 6, 1} and {6, 0, 0}; only
    // those with a last number of 0 stay, so wrapper 1 vanishes. Group 1 shows that the filter is
    // not applied there: {0, 4, 1} and {5, 2, 3} both stay.
    const Case cases[] = {
        {0, 2010, {{0, {{6, 0}}}, {6, {{0, 0}}}}},
        {1, 1797, {{0, {{4, 1}}}, {5, {{2, 3}}}}},
    };
    for (const Case &c : cases) {
        MonitorFixture f;
        f.script->arch = 4;
        auto monitor = f.make();
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        monitor->startPfm(&code, c.group);
        ASSERT_EQ(code, QZML_SUCCESS) << c.group;
        EXPECT_EQ(f.script->placeQueries, (std::vector<std::pair<uint32_t, uint32_t>>{{4, c.counter}}));
        ASSERT_EQ(f.script->coreConfigs.size(), 1u);
        std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>> got;
        for (const auto &w : f.script->coreConfigs[0].wrappers) got.emplace_back(w.wrapperId, instancesOf(w));
        EXPECT_EQ(got, c.wrappers) << c.group;
        // Only the first information line is checked, so later ones may be added without breaking
        // this test.
        EXPECT_EQ(f.log.take('I').front(),
                  "I getCounterConfigs >> JD1 get group id " + std::to_string(c.group) + " counter configs ");
    }
}

TEST(PerfMonitorStart, AFailedStartReportsItsCodeAndLeavesTheDumperCleared) {
    // One way for a start to fail, with the code the caller gets, the exact error lines and
    // whether the configuration was undone.
    struct Case {
        const char *name;
        uint32_t arch;
        uint32_t group;
        const char *failing;  // operation scripted to fail, or null
        QzmlReturn code;
        std::vector<std::string> errors;
        bool cleared;  // whether the monitor cleared the dumper
    };
    // The first two cases fail during init, before anything is configured, so no clear is
    // expected. From the choice of counters onwards a failure must end with a clear. The firmware
    // start case logs its own message instead of the generic line with the code.
    const Case cases[] = {
        {"init",
         3,
         1,
         "init",
         QZML_ERROR_UNKNOWN,
         {"E init >> pfm-controller init failed ", "E startPfm >> error code is 999 "},
         false},
        {"no arch",
         0,
         1,
         nullptr,
         QZML_ERROR_UNKNOWN,
         {"E init >> pfm get device arch failed ", "E startPfm >> error code is 999 "},
         false},
        {"chip without table",
         5,
         1,
         nullptr,
         QZML_ERROR_NOT_SUPPORTED,
         {"E getCounterConfigs >> arch 5 not support ", "E startPfm >> error code is 4 "},
         true},
        {"wb2 group 2",
         3,
         2,
         nullptr,
         QZML_ERROR_INVALID_ARGUMENT,
         {"E getCounterConfigs >> arch WB2 group id 2 not support ", "E startPfm >> error code is 3 "},
         true},
        {"jd1 group 2",
         4,
         2,
         nullptr,
         QZML_ERROR_INVALID_ARGUMENT,
         {"E getCounterConfigs >> arch JD1 group id 2 not support ", "E startPfm >> error code is 3 "},
         true},
        {"core count",
         3,
         1,
         "getGpuCoreNum",
         QZML_ERROR_UNKNOWN,
         {"E addPfmCoreConfig >> pfm get device core count failed ", "E startPfm >> error code is 999 "},
         true},
        {"wrapper mask",
         3,
         1,
         "gpuCoreGetAvailableWrapperMask",
         QZML_ERROR_UNKNOWN,
         {"E addPfmCoreConfig >> get core index  0  wrapper mask failed ", "E startPfm >> error code is 999 "},
         true},
        {"global config", 3, 1, "setPfmGlobalConfig", QZML_ERROR_UNKNOWN, {"E startPfm >> error code is 999 "}, true},
        {"firmware start", 3, 1, "startPfm", QZML_ERROR_UNKNOWN, {"E startPfm >> start pfm failed. "}, true},
    };
    for (const Case &c : cases) {
        MonitorFixture f;
        f.script->arch = c.arch;
        // Any non-zero result means failure to the monitor. The scripted 7 does not reach the
        // caller, who gets 999, the value of QZML_ERROR_UNKNOWN.
        if (c.failing != nullptr) f.script->results[c.failing] = 7;
        auto monitor = f.make();
        // Begins as a success, so a failing start that forgot to write the code would be noticed.
        QzmlReturn code = QZML_SUCCESS;
        monitor->startPfm(&code, c.group);
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_FALSE(monitor->isStarted()) << c.name;
        // The requested group is recorded even when the start fails, so group() alone does not
        // tell whether anything runs; isStarted() does.
        EXPECT_EQ(monitor->group(), static_cast<int32_t>(c.group)) << c.name;
        EXPECT_EQ(f.log.take('E'), c.errors) << c.name;
        // The clear must be the last engine call, not merely one among them. The test for an empty
        // list protects back(), which may not be called on an empty vector.
        const bool cleared = !f.script->calls.empty() && f.script->calls.back() == "clearPfmConfig";
        EXPECT_EQ(cleared, c.cleared) << c.name;
        // In the last two cases the cores were already configured when the failure came, so an
        // empty list there shows that the clear took effect.
        EXPECT_TRUE(f.script->coreConfigs.empty()) << c.name;
    }
}

TEST(PerfMonitorStop, StopsThenClearsAndTheNextStartConfiguresAnew) {
    MonitorFixture f;
    auto monitor = f.make();
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    monitor->stopPfm(&code);  // nothing runs: still a success
    EXPECT_EQ(code, QZML_SUCCESS);
    monitor->startPfm(&code, 1);
    ASSERT_EQ(code, QZML_SUCCESS);

    // With the firmware stop failing, the monitor has to stay started, or the caller could not try
    // the stop again.
    f.script->results["stopPfm"] = 1;
    monitor->stopPfm(&code);
    EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
    EXPECT_TRUE(monitor->isStarted());
    f.script->results["stopPfm"] = 0;
    // Now the stop passes and the clear after it fails. That still counts as a failed stop, and
    // the monitor remains started until both steps succeed in one call.
    f.script->results["clearPfmConfig"] = 3;
    monitor->stopPfm(&code);
    EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
    EXPECT_TRUE(monitor->isStarted());
    // One line per failed attempt. The first attempt gave up at the stop and did not go on to the
    // clear, which would have added no message but also no different code.
    EXPECT_EQ(f.log.take('E'),
              (std::vector<std::string>{"E stopPfm >> stop pfm failed ", "E stopPfm >> clear pfm config failed "}));

    f.script->results["clearPfmConfig"] = 0;
    monitor->stopPfm(&code);
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_FALSE(monitor->isStarted());
    // The group outlives the stop, but it no longer blocks another one: the start of group 0 below
    // is accepted, where a running monitor would answer QZML_ERROR_IN_USE.
    EXPECT_EQ(monitor->group(), 1);

    // Emptied so that front() is the first call of the new start. It is init again, so nothing
    // from the earlier start is taken for granted.
    f.script->calls.clear();
    monitor->startPfm(&code, 0);
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(f.script->calls.front(), "init");
    // One global configuration per successful start; clearing the dumper does not remove the
    // script's record of the first.
    EXPECT_EQ(f.script->globals.size(), 2u);
}

// One parsed sample of a cell: its cycles and the counter values by id.
pfmtest::Parsed parsed(uint32_t cycles, std::map<uint32_t, uint32_t> values) { return {cycles, std::move(values)}; }

// wb2 group 1 on one core with two cells: wrapper 0 instances 1 and 3.
struct SampledFixture : MonitorFixture {
    // The keys are core, wrapper and instance. Cell 1 holds two samples and cell 3 one, with
    // different cycles, so sums over samples, sums over cells and the choice of cycles can be told
    // apart. The total for counter 110 is 5 + 7 + 11 = 23.
    SampledFixture() {
        script->places[110] = {{0, 1, 1}, {0, 3, 1}};
        script->parsed[{0, 0, 1}] = {parsed(1000, {{110, 5}, {33, 1}}), parsed(1100, {{110, 7}})};
        script->parsed[{0, 0, 3}] = {parsed(900, {{110, 11}})};
        monitor = make();
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        monitor->startPfm(&code, 1);
        // EXPECT, because the fatal ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(code, QZML_SUCCESS);
        // Drops the lines of the start, so tests see only what sampling logs.
        log.clear();
    }
    std::unique_ptr<PerfMonitor> monitor;
};

TEST(PerfMonitorSample, SumsTheKeptCountersOverCellsAndSamplesAndAccumulates) {
    SampledFixture f;
    QzmlPfmSample first;
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    f.script->now = 1700000000000;
    f.monitor->getPfmSample(&first, &code);
    ASSERT_EQ(code, QZML_SUCCESS);
    EXPECT_TRUE(first.valid);
    EXPECT_EQ(first.deviceId, kGpuIndex);
    EXPECT_EQ(first.timestamp, 1700000000000u);
    // Two samples per cell at most, times the first record's cycles.
    EXPECT_EQ(first.cycles, 2000u);
    ASSERT_EQ(first.counters->size(), 2u);
    // 5 + 7 from the first cell and 11 from the second.
    EXPECT_EQ(first.counters->at(110).value, 23u);
    EXPECT_EQ(first.counters->at(110).cells, 2u);
    // Counter 33 belongs to the other group: never kept, so 0.
    EXPECT_EQ(first.counters->at(33).value, 0u);
    // The parser is asked only for the counter of the running group, which is why the 33 scripted
    // in the first cell has no effect on the totals.
    EXPECT_EQ(f.script->parseIds.back(), (std::vector<uint32_t>{110}));
    // The log shows the cycles of the first record, before they are multiplied by the number of
    // samples.
    EXPECT_EQ(f.log.take('I').back(), "I getPfmSample >> sample time stamp  1700000000000 cycle is 1000 ");

    QzmlPfmSample second;
    f.script->now += 1000;
    f.monitor->getPfmSample(&second, &code);
    ASSERT_EQ(code, QZML_SUCCESS);
    // Values and cycles are running totals, not amounts per call: 2000 + 2000 here and 23 + 23 for
    // the counter. Metrics rely on this, since they work on the difference of two samples.
    EXPECT_EQ(second.cycles, 4000u);
    EXPECT_EQ(second.counters->at(110).value, 46u);
    EXPECT_EQ(second.timestamp - first.timestamp, 1000u);
    // The first sample keeps its own values.
    EXPECT_EQ(first.counters->at(110).value, 23u);
}

TEST(PerfMonitorSample, AFailedSampleLeavesTheRecordAndTheTotals) {
    // A way to spoil the script between a good sample and the next one, with the error lines that
    // the spoiled sample must log.
    struct Case {
        const char *name;
        std::function<void(Script &)> arrange;
        std::vector<std::string> errors;
    };
    // The three cases fail at different depths: while dumping, while parsing the second cell after
    // the first has already parsed, and after all cells were read but gave no bytes. The five
    // zeros match the five reads a cell is given.
    const Case cases[] = {
        {"overrun",
         [](Script &s) {
             s.overruns.insert({0, 0, 3});
         },
         {"E getDataFromController >> dump buffer full ", "E getPfmSample >> error code is 999 "}},
        {"cell parses into nothing",
         [](Script &s) {
             s.parsed.erase({0, 0, 3});
         },
         {"E getDataFromController >> parse cell index  1 failed ", "E getPfmSample >> error code is 999 "}},
        {"every cell empty",
         [](Script &s) {
             s.lengths[{0, 0, 1}] = {0, 0, 0, 0, 0};
             s.lengths[{0, 0, 3}] = {0, 0, 0, 0, 0};
         },
         {"E getDataFromController >> dump instance result is empty ", "E getPfmSample >> error code is 999 "}},
    };
    for (const Case &c : cases) {
        SampledFixture f;
        QzmlPfmSample sample;
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        f.monitor->getPfmSample(&sample, &code);
        ASSERT_EQ(code, QZML_SUCCESS);
        f.log.clear();

        c.arrange(*f.script);
        // Keeps the pointer to the map of the good sample. Comparing pointers below shows that the
        // record was not given a new map, even one with equal values.
        const auto counters = sample.counters;
        f.monitor->getPfmSample(&sample, &code);
        EXPECT_EQ(code, QZML_ERROR_UNKNOWN) << c.name;
        EXPECT_EQ(f.log.take('E'), c.errors) << c.name;
        EXPECT_EQ(sample.counters, counters) << c.name;
        EXPECT_EQ(sample.cycles, 2000u) << c.name;

        // The totals carry on from the last good sample.
        *f.script = Script{};
        f.script->parsed[{0, 0, 1}] = {parsed(1000, {{110, 1}})};
        f.script->parsed[{0, 0, 3}] = {parsed(1000, {{110, 1}})};
        f.script->coreConfigs = {{0, {{0, {{1, 1}, {3, 1}}}}}};
        f.monitor->getPfmSample(&sample, &code);
        ASSERT_EQ(code, QZML_SUCCESS) << c.name;
        // 23 from the good sample plus 1 + 1. In the case where only the second cell failed, the
        // 12 already parsed from the first must not show up here, which would give 37.
        EXPECT_EQ(sample.counters->at(110).value, 25u) << c.name;
        // 2000 plus one sample of 1000 cycles.
        EXPECT_EQ(sample.cycles, 3000u) << c.name;
    }
}

TEST(PerfMonitorSample, AnEmptyCellIsReadFiveTimesThenSkipped) {
    SampledFixture f;
    // Each entry answers one read of the cell, so five zeros use up all attempts.
    f.script->lengths[{0, 0, 3}] = {0, 0, 0, 0, 0};
    QzmlPfmSample sample;
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    f.monitor->getPfmSample(&sample, &code);
    ASSERT_EQ(code, QZML_SUCCESS);
    // There is a pause after each empty read, the fifth included, so a silent cell costs five
    // pauses of 5000 before it is skipped.
    EXPECT_EQ(f.script->sleeps, (std::vector<uint32_t>(5, 5000)));
    EXPECT_EQ(f.log.take('W'), (std::vector<std::string>{"W getDataFromController >> dump instance len is zero "}));
    // Only the cell with 5 + 7 contributed. One readable cell is enough for the sample to succeed.
    EXPECT_EQ(sample.counters->at(110).value, 12u);
    EXPECT_EQ(sample.counters->at(110).cells, 2u);  // the cells configured, read or not

    // A cell that answers on its third read costs two pauses.
    f.script->sleeps.clear();
    // Two empty reads, then 256 bytes. The cell counts fully again, so this sample adds 23 to the
    // 12 from before.
    f.script->lengths[{0, 0, 3}] = {0, 0, 256};
    f.monitor->getPfmSample(&sample, &code);
    ASSERT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(f.script->sleeps, (std::vector<uint32_t>(2, 5000)));
    EXPECT_EQ(sample.counters->at(110).value, 12u + 23u);
}

TEST(PerfMonitorSample, AHeldSampleKeepsItsCountersWhateverIsSampledAfter) {
    // Samples into one record again and again and into two in turn: every map a record
    // was given stays as it was while it is held.
    SampledFixture f;
    QzmlPfmSample a, b;
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    // Each entry shares ownership of a map together with the total it had when it was handed out.
    std::vector<std::pair<std::shared_ptr<const qzml::PfmCounterMap>, uint64_t>> held;
    uint64_t total = 0;
    // The order matters: repeated records tempt the monitor to reuse a map it handed out before,
    // and alternating ones leave an older map in the other record. The maps held in the list must
    // make it take a fresh one each time.
    for (QzmlPfmSample *record : {&a, &a, &b, &a, &b, &a, &a, &b, &b}) {
        f.monitor->getPfmSample(record, &code);
        ASSERT_EQ(code, QZML_SUCCESS);
        // One sample of the fixture adds 23, whichever record receives it, because the totals
        // belong to the monitor and not to the record.
        total += 23;
        held.emplace_back(record->counters, total);
    }
    for (const auto &[map, value] : held) {
        ASSERT_EQ(map->size(), 2u);
        EXPECT_EQ(map->at(110).value, value);
        EXPECT_EQ(map->at(110).cells, 2u);
        EXPECT_EQ(map->at(33).value, 0u);
    }
    // The last sample into a is the seventh of nine and the last into b the ninth, so a still
    // shows the total of its own time, 161, against 207.
    EXPECT_EQ(a.counters->at(110).value, 23u * 7);
    EXPECT_EQ(b.counters->at(110).value, 23u * 9);
}

TEST(PerfMonitorSample, ARestartSamplesTheCellsOfTheNewStart) {
    MonitorFixture f;
    // The groups use different instances, so a list of cells kept from the earlier start would
    // show up as a wrong count or a wrong value.
    f.script->places = {{110, {{0, 1, 1}, {0, 3, 1}}}, {33, {{0, 2, 0}}}};
    f.script->parsed[{0, 0, 1}] = {parsed(1000, {{110, 5}})};
    f.script->parsed[{0, 0, 3}] = {parsed(1000, {{110, 7}})};
    f.script->parsed[{0, 0, 2}] = {parsed(400, {{33, 9}})};
    auto monitor = f.make();
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    monitor->startPfm(&code, 1);
    ASSERT_EQ(code, QZML_SUCCESS);
    QzmlPfmSample sample;
    monitor->getPfmSample(&sample, &code);
    ASSERT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(sample.counters->at(110).value, 12u);
    EXPECT_EQ(sample.counters->at(110).cells, 2u);
    // One parse for each of the two cells; the count is continued below to see how many cells
    // later samples visit.
    EXPECT_EQ(f.script->parseIds.size(), 2u);

    monitor->stopPfm(&code);
    ASSERT_EQ(code, QZML_SUCCESS);
    // A stop leaves no cell to sample.
    f.log.clear();
    monitor->getPfmSample(&sample, &code);
    EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
    EXPECT_EQ(f.log.take('E').front(), "E getDataFromController >> dump instance result is empty ");
    // No warning either, which sets this apart from cells that were read and stayed empty: there
    // was no cell to read at all.
    EXPECT_TRUE(f.log.take('W').empty());
    monitor->startPfm(&code, 0);
    ASSERT_EQ(code, QZML_SUCCESS);
    monitor->getPfmSample(&sample, &code);
    ASSERT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(f.script->parseIds.size(), 3u);  // the one cell of group 0
    EXPECT_EQ(sample.counters->at(33).value, 9u);
    EXPECT_EQ(sample.counters->at(33).cells, 1u);
    EXPECT_EQ(sample.counters->at(110).value, 12u);  // the totals carry on
    // 1000 from the first start and 400 from this one. The failed sample in between added nothing.
    EXPECT_EQ(sample.cycles, 1400u);

    // A start that fails leaves the dumper without cells, and a sample then finds none;
    // the next start's cells are sampled.
    monitor->stopPfm(&code);
    // The failure comes at the last step of the start, after the cells were configured, so it is
    // the clearing that must take them away again.
    f.script->results["startPfm"] = 1;
    monitor->startPfm(&code, 1);
    ASSERT_EQ(code, QZML_ERROR_UNKNOWN);
    f.log.clear();
    monitor->getPfmSample(&sample, &code);
    EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
    EXPECT_EQ(f.log.take('E').front(), "E getDataFromController >> dump instance result is empty ");
    f.script->results["startPfm"] = 0;
    monitor->startPfm(&code, 1);
    ASSERT_EQ(code, QZML_SUCCESS);
    monitor->getPfmSample(&sample, &code);
    ASSERT_EQ(code, QZML_SUCCESS);
    // 12 from the first start and 12 now. The cell count is 2 again, so it follows the current
    // start while the values accumulate.
    EXPECT_EQ(sample.counters->at(110).value, 24u);
    EXPECT_EQ(sample.counters->at(110).cells, 2u);
}

// One pass of the engine over four cells, as a sample makes it: where it stops, what the
// cells before it gave, and that every cell is dumped before any is parsed.
TEST(PfmEngineSampleCells, StopsAtTheCellToReportAndGoesOnFromTheNext) {
    using Stop = Engine::CellStop;
    // One call of the pass: the cell index it begins at, and the reason and index it must stop
    // with. Done gives the number of cells as its index.
    struct Call {
        size_t from;
        Stop::Reason reason;
        size_t cell;
    };
    // A script change and the sequence of calls it leads to, then the state left in the sample
    // after the last call.
    struct Case {
        const char *name;
        std::function<void(Script &)> arrange;
        bool parse;
        // After an Empty stop the next call begins one past the reported cell; the other reasons
        // end the sequence.
        std::vector<Call> calls;  // each from where the one before stopped, as the monitor goes on
        std::vector<uint32_t> values;
        uint32_t samplesPerCell;
        size_t sleeps;
    };
    // With one id asked for, each sample yields its value followed by its cycles. Cell 0 has the
    // two samples (1, 10) and (2, 20), the others one each.
    const std::vector<uint32_t> kWhole{1, 10, 2, 20, 3, 30, 4, 40, 5, 50};  // (value, cycles) of cells 0-3
    // An overrun leaves no values at all, since it stops the dumping before parsing begins, while
    // an unparsed cell leaves those of the cells before it. When the last cell stays empty, a call
    // from index 4 is still needed: nothing is left to dump, but the dumped cells are parsed only
    // then.
    const Case cases[] = {
        {"every cell parses", [](Script &) {}, true, {{0, Stop::Done, 4}}, kWhole, 2, 0},
        {"a cell stays empty",
         [](Script &s) {
             s.lengths[{0, 0, 2}] = {0, 0, 0, 0, 0};
         },
         true,
         {{0, Stop::Empty, 1}, {2, Stop::Done, 4}},
         {1, 10, 2, 20, 4, 40, 5, 50},
         2,
         5},
        {"two cells stay empty, one after the other",
         [](Script &s) {
             s.lengths[{0, 0, 2}] = s.lengths[{0, 0, 3}] = {0, 0, 0, 0, 0};
         },
         true,
         {{0, Stop::Empty, 1}, {2, Stop::Empty, 2}, {3, Stop::Done, 4}},
         {1, 10, 2, 20, 5, 50},
         2,
         10},
        {"a cell answers on its third read",
         [](Script &s) {
             s.lengths[{0, 0, 3}] = {0, 0, 256};
         },
         true,
         {{0, Stop::Done, 4}},
         kWhole,
         2,
         2},
        {"the last cell stays empty",
         [](Script &s) {
             s.lengths[{0, 0, 4}] = {0, 0, 0, 0, 0};
         },
         true,
         {{0, Stop::Empty, 3}, {4, Stop::Done, 4}},
         {1, 10, 2, 20, 3, 30, 4, 40},
         2,
         5},
        {"a ring overruns",
         [](Script &s) {
             s.overruns.insert({0, 0, 3});
         },
         true,
         {{0, Stop::Overrun, 2}},
         {},
         0,
         0},
        {"a ring overruns after an empty read",
         [](Script &s) {
             s.lengths[{0, 0, 1}] = {0};
             s.overruns.insert({0, 0, 2});
         },
         true,
         {{0, Stop::Overrun, 1}},
         {},
         0,
         1},
        {"a cell parses into nothing",
         [](Script &s) {
             s.parsed.erase({0, 0, 3});
         },
         true,
         {{0, Stop::Unparsed, 2}},
         {1, 10, 2, 20, 3, 30},
         2,
         0},
        {"no parser", [](Script &) {}, false, {{0, Stop::Unparsed, 0}}, {}, 0, 0},
    };
    for (const Case &c : cases) {
        auto script = std::make_shared<Script>();
        // The cells are placed in the script directly, without a start, as the engine lists its
        // cells from this configuration.
        script->coreConfigs = {{0, {{0, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}}}}};
        script->parsed[{0, 0, 1}] = {parsed(10, {{110, 1}}), parsed(20, {{110, 2}})};
        script->parsed[{0, 0, 2}] = {parsed(30, {{110, 3}})};
        script->parsed[{0, 0, 3}] = {parsed(40, {{110, 4}})};
        script->parsed[{0, 0, 4}] = {parsed(50, {{110, 5}})};
        // Every dump comes before the first parse.
        std::vector<size_t> parsesAtDump;
        // Notes at each dump how many parses have happened so far. Since all dumps must precede
        // the first parse, each noted number has to be 0.
        script->onDump = [&] { parsesAtDump.push_back(script->parseIds.size()); };
        c.arrange(*script);
        pfmtest::ScriptedEngine engine(script);
        const std::vector<Engine::Cell> cells = engine.getAllInstanceCells();
        ASSERT_EQ(cells.size(), 4u);
        std::vector<std::vector<char>> buffers(4, std::vector<char>(512));
        std::vector<char *> at{buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data()};
        // Filled with 7 and not 0, so a pass that left the length of an empty cell unwritten could
        // not go unnoticed by luck.
        std::vector<uint32_t> lengths(4, 7), values;
        const std::vector<uint32_t> ids{110};
        // One sample object serves all calls of a case: values, lengths and the dumped mark carry
        // over from a call that stopped at an empty cell to the next.
        Engine::CellSample sample;
        sample.cells = &cells;
        sample.buffers = at.data();
        sample.capacity = 512;
        sample.lengths = lengths.data();
        sample.attempts = 5;
        sample.emptyPauseUs = 5000;
        sample.parse = c.parse;
        sample.ids = &ids;
        sample.values = &values;
        for (const Call &call : c.calls) {
            const Stop stop = engine.sampleCells(sample, call.from, pfmtest::NoPauses{});
            EXPECT_EQ(stop.reason, call.reason) << c.name << " from " << call.from;
            EXPECT_EQ(stop.cell, call.cell) << c.name << " from " << call.from;
        }
        // The mark is set once the dumping is over, whatever parsing does afterwards. Even without
        // a parser the cells are dumped first and only then is cell 0 reported as unparsed.
        EXPECT_EQ(sample.dumped, c.calls.back().reason != Stop::Overrun) << c.name;
        EXPECT_EQ(values, c.values) << c.name;
        EXPECT_EQ(sample.samplesPerCell, c.samplesPerCell) << c.name;
        EXPECT_EQ(script->sleeps, std::vector<uint32_t>(c.sleeps, 5000)) << c.name;
        // Compares with as many zeros as there were dumps, so the check fits cases with any number
        // of reads.
        EXPECT_EQ(parsesAtDump, std::vector<size_t>(parsesAtDump.size(), 0)) << c.name;
    }
}

// Samples of one cell as the firmware lays them out: the counter's first word
// holds its value, the last word of each sample the cycles.
std::vector<char> dumpOf(uint32_t arch, const Engine::Cell &cell, uint32_t counter,
                         const std::vector<std::pair<uint32_t, uint32_t>> &samples) {
    auto parser = pfm::makePfmCounterBufferParser(static_cast<pfm::PfmArchType>(arch));
    // The size of one sample depends on the kind of enclosure the cell sits in, so it is asked
    // from the real parser and not fixed here.
    const uint32_t stride = parser->getCounterStrideBytes(parser->getEnclosureType(cell.wrapper, cell.instance));
    const pfm::PfmInstanceCell c{cell.core, cell.wrapper, cell.instance, cell.group};
    // Stays 0 if the cell does not count the counter, so callers must pass a counter that the cell
    // does count.
    uint32_t firstWord = 0;
    for (const auto &d : parser->getCounters(c))
        if (d.counterId == counter) firstWord = d.firstWord;
    // All other words stay zero. The stride is in bytes and the words are 4 bytes each, hence the
    // division.
    std::vector<uint32_t> words(samples.size() * stride / 4, 0);
    for (size_t s = 0; s < samples.size(); ++s) {
        // With a stride of 64 bytes, for example, a sample has 16 words: sample 1 begins at word
        // 16, and its cycles go to word 2 * 16 - 1 = 31.
        words[s * stride / 4 + firstWord] = samples[s].first;
        words[(s + 1) * stride / 4 - 1] = samples[s].second;
    }
    std::vector<char> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

TEST(PerfMonitorChips, SamplesTheGroupsCounterWhereTheChipTablesPlaceIt) {
    // The expected places of a counter: the same two instances in each of four wrappers, all in
    // one block group.
    struct Case {
        uint32_t arch, group, counter;
        std::vector<uint32_t> instances;  // in every wrapper 0-3
        uint32_t blockGroup;
    };
    const Case cases[] = {
        {3, 1, 110, {5, 6}, 1},
        {3, 0, 33, {5, 6}, 0},
        {4, 1, 1797, {3, 7}, 2},
        {4, 0, 2010, {11, 12}, 0},  // the places in block group 1 are left out
    };
    for (const Case &c : cases) {
        MonitorFixture f;
        // Places and parsing now come from the chip tables instead of the scripted lists, so the
        // numbers below pin the tables themselves.
        f.script->realChip = true;
        f.script->arch = c.arch;
        auto monitor = f.make();
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        monitor->startPfm(&code, c.group);
        ASSERT_EQ(code, QZML_SUCCESS) << c.counter;
        ASSERT_EQ(f.script->coreConfigs.size(), 1u);
        const auto &wrappers = f.script->coreConfigs[0].wrappers;
        ASSERT_EQ(wrappers.size(), 4u) << c.counter;
        for (uint32_t w = 0; w < 4; ++w) {
            EXPECT_EQ(wrappers[w].wrapperId, w);
            std::vector<std::pair<uint32_t, uint32_t>> want;
            for (uint32_t i : c.instances) want.emplace_back(i, c.blockGroup);
            EXPECT_EQ(instancesOf(wrappers[w]), want) << c.counter;
        }

        // Data is given only to the first and the last configured cell, which shows that values
        // are found at both ends with empty cells between them.
        const Engine::Cell a{0, 0, c.instances[0], c.blockGroup}, b{0, 3, c.instances[1], c.blockGroup};
        f.script->bytes[pfmtest::cellKey(a)] = dumpOf(c.arch, a, c.counter, {{40, 1000}, {2, 1000}});
        f.script->bytes[pfmtest::cellKey(b)] = dumpOf(c.arch, b, c.counter, {{100, 900}});
        QzmlPfmSample sample;
        monitor->getPfmSample(&sample, &code);
        ASSERT_EQ(code, QZML_SUCCESS) << c.counter;
        // 40 + 2 from a and 100 from b.
        EXPECT_EQ(sample.counters->at(c.counter).value, 142u) << c.counter;
        // Four wrappers with two instances each; the six cells without data count as well.
        EXPECT_EQ(sample.counters->at(c.counter).cells, 8u) << c.counter;
        // Two samples at most in a cell, times the 1000 cycles of the first record.
        EXPECT_EQ(sample.cycles, 2000u) << c.counter;
        EXPECT_EQ(f.script->sleeps.size(), 6u * 5u) << c.counter;  // six cells stayed empty
    }
}

TEST(PerfMonitorChips, TheEnginesKeptCountersFollowEachCellAndTheIdsAskedFor) {
    // Two wb2 cells of group 1 and one of group 0, which does not count counter 110,
    // parsed in several orders, then with an id no cell counts.
    MonitorFixture f;
    f.script->realChip = true;
    pfmtest::ScriptedEngine engine(f.script);
    ASSERT_TRUE(engine.makeParser(3));
    // a and b differ in wrapper and instance but share the group; c shares its instance number
    // with a, so the group has to be part of what tells cells apart.
    const Engine::Cell a{0, 0, 5, 1}, b{0, 3, 6, 1}, c{0, 1, 5, 0};
    // The two samples have different cycles, 1000 and 1001, so cycles taken from the wrong sample
    // would be seen.
    const std::vector<char> da = dumpOf(3, a, 110, {{40, 1000}, {2, 1001}});
    const std::vector<char> db = dumpOf(3, b, 110, {{100, 900}});
    struct Step {
        const Engine::Cell *cell;
        std::vector<uint32_t> ids;
        bool parsed;
        std::vector<uint32_t> values;
    };
    // The second list adds an id that no cell counts. It must yield a 0 in its column and not make
    // the parse fail.
    const std::vector<uint32_t> one{110}, two{110, 4000000};
    // A row holds the values in the order of the ids, then the cycles: 40, 0, 1000 for the first
    // sample of a with two ids. Cells and id lists return after others came between, so anything
    // the engine keeps for one combination must not leak into the next.
    const Step steps[] = {
        {&a, one, true, {40, 1000, 2, 1001}},
        {&b, one, true, {100, 900}},
        {&c, one, false, {}},
        {&b, one, true, {100, 900}},
        {&c, one, false, {}},
        {&a, one, true, {40, 1000, 2, 1001}},
        {&b, two, true, {100, 0, 900}},
        {&a, two, true, {40, 0, 1000, 2, 0, 1001}},
        {&c, two, false, {}},
        {&a, one, true, {40, 1000, 2, 1001}},
    };
    for (const Step &step : steps) {
        // c is given a's bytes, which are well formed. Its parse fails because the cell counts
        // none of the ids, not because of the data.
        const std::vector<char> &data = step.cell == &b ? db : da;
        std::vector<uint32_t> values;
        EXPECT_EQ(engine.parse(*step.cell, data.data(), static_cast<uint32_t>(data.size()), step.ids, &values),
                  step.parsed)
            << step.cell->wrapper << " " << step.ids.size();
        EXPECT_EQ(values, step.values) << step.cell->wrapper << " " << step.ids.size();
    }
    // A dump that is no whole number of samples adds nothing.
    std::vector<uint32_t> values;
    // Cutting one word off the end leaves a partial last sample. The whole dump is refused,
    // including the complete sample in front.
    EXPECT_FALSE(engine.parse(a, da.data(), static_cast<uint32_t>(da.size() - 4), one, &values));
    EXPECT_TRUE(values.empty());
}

// An engine whose pass over the cells is the engine's own (as the library's dumper
// engine makes it), its dumps taken from `dumps` by cell; nothing else is used.
class OwnPassEngine final : public Engine {
public:
    std::map<std::array<uint32_t, 3>, std::vector<char>> dumps;  // by wrapper, instance, group

    uint32_t init() override { return 0; }
    uint32_t archType() override { return 3; }
    // The comma expression stores the count first and then returns 0 for success; the mask below
    // is written the same way.
    uint32_t getGpuCoreNum(uint32_t *count) override { return *count = 1, 0; }
    uint32_t gpuCoreGetAvailableWrapperMask(uint32_t, uint32_t *mask) override { return *mask = 0, 0; }
    uint32_t addPfmCoreConfig(const CoreConfig &) override { return 0; }
    uint32_t getInstanceNumber() override { return 0; }
    uint32_t setPfmGlobalConfig(const GlobalConfig &) override { return 0; }
    uint32_t startPfm() override { return 0; }
    uint32_t stopPfm() override { return 0; }
    uint32_t clearPfmConfig() override { return 0; }
    std::vector<Cell> getAllInstanceCells() override { return {}; }
    // Copies the whole dump and ignores the capacity and the flags, so the caller's buffer must be
    // large enough. A cell without an entry makes at() throw, so each cell in a pass needs one.
    uint32_t dumpInstance(const Cell &cell, char *out, uint32_t, bool *, bool *, const Pauses &) override {
        const std::vector<char> &dump = dumps.at({cell.wrapper, cell.instance, cell.group});
        std::memcpy(out, dump.data(), dump.size());
        return static_cast<uint32_t>(dump.size());
    }
    // Hands the shared pass the function that dumps this engine's cells; the parsing afterwards is
    // left to the base class.
    CellStop sampleCells(CellSample &sample, size_t from, const Pauses &pauses) override {
        return sampleOwnCells(sample, from, pauses, &dumpFrom);
    }

private:
    // Dumps from the given position to the end and stores each length at the cell's position.
    // Returning the number of cells tells the pass that none stopped the dumping.
    static size_t dumpFrom(Engine &engine, CellSample &sample, size_t at, bool *overrun, const Pauses &pauses) {
        for (; at < sample.cells->size(); ++at) {
            // The capacity of 0 and the null flag do no harm here, since dumpInstance above reads
            // neither.
            sample.lengths[at] =
                engine.dumpInstance((*sample.cells)[at], sample.buffers[at], 0, nullptr, overrun, pauses);
        }
        return at;
    }
};

TEST(PerfMonitorChips, ThePassFindsEachCellsCountersWhateverCellStandsAtAPosition) {
    // Passes over lists of wb2 cells whose positions change from pass to pass: a's dump
    // holds two samples, b's one, c counts no counter 110 and stops the pass, as often as
    // it is met; then other ids.
    OwnPassEngine engine;
    ASSERT_TRUE(engine.makeParser(3));
    // d has the wrapper of a and the instance of b, so mixing up either number would pick the
    // wrong cell's layout.
    const Engine::Cell a{0, 0, 5, 1}, b{0, 3, 6, 1}, c{0, 1, 5, 0}, d{0, 0, 6, 1};
    engine.dumps[{0, 5, 1}] = dumpOf(3, a, 110, {{40, 1000}, {2, 1001}});
    engine.dumps[{3, 6, 1}] = dumpOf(3, b, 110, {{100, 900}});
    // c still needs an entry, because it is dumped before its parse fails.
    engine.dumps[{1, 5, 0}] = std::vector<char>(512, 0);
    engine.dumps[{0, 6, 1}] = dumpOf(3, d, 110, {{7, 700}});
    using Stop = Engine::CellStop;
    // One list of cells with what the pass over it must yield. The engine lives through all
    // passes, so the order of the list below is part of the test.
    struct Pass {
        std::vector<Engine::Cell> cells;
        std::vector<uint32_t> ids;
        Stop::Reason reason;
        size_t cell;
        std::vector<uint32_t> values;
        uint32_t samplesPerCell;
    };
    // Here the unknown id stands first, so its 0 comes before the value in each row: 0, 7, 700 for
    // d.
    const std::vector<uint32_t> one{110}, two{4000000, 110};
    // The same position holds other cells from pass to pass. {b, a} expects 2 samples per cell
    // although b, the first, has one: the largest number counts. {b, c} runs twice to show that
    // the stop at c is reported again, and the last pass repeats the first after the ids have
    // changed back.
    const Pass passes[] = {
        {{a, b}, one, Stop::Done, 2, {40, 1000, 2, 1001, 100, 900}, 2},
        {{b, a}, one, Stop::Done, 2, {100, 900, 40, 1000, 2, 1001}, 2},
        {{b, d}, one, Stop::Done, 2, {100, 900, 7, 700}, 1},
        {{b, c}, one, Stop::Unparsed, 1, {100, 900}, 1},
        {{b, c}, one, Stop::Unparsed, 1, {100, 900}, 1},
        {{d, b, a}, one, Stop::Done, 3, {7, 700, 100, 900, 40, 1000, 2, 1001}, 2},
        {{d, b, a}, two, Stop::Done, 3, {0, 7, 700, 0, 100, 900, 0, 40, 1000, 0, 2, 1001}, 2},
        {{a, b}, one, Stop::Done, 2, {40, 1000, 2, 1001, 100, 900}, 2},
    };
    int n = 0;
    for (const Pass &pass : passes) {
        const size_t count = pass.cells.size();
        std::vector<std::vector<char>> buffers(count, std::vector<char>(2048));
        std::vector<char *> at;
        for (std::vector<char> &buffer : buffers) at.push_back(buffer.data());
        std::vector<uint32_t> lengths(count, 0), values;
        // New for each pass, so only what the engine itself keeps can carry over.
        Engine::CellSample sample;
        sample.cells = &pass.cells;
        sample.buffers = at.data();
        sample.capacity = 2048;
        sample.lengths = lengths.data();
        sample.ids = &pass.ids;
        sample.values = &values;
        const Stop stop = engine.sampleCells(sample, 0, pfmtest::NoPauses{});
        EXPECT_EQ(stop.reason, pass.reason) << "pass " << n;
        EXPECT_EQ(stop.cell, pass.cell) << "pass " << n;
        EXPECT_EQ(values, pass.values) << "pass " << n;
        EXPECT_EQ(sample.samplesPerCell, pass.samplesPerCell) << "pass " << n;
        ++n;
    }
}

// Samples made by hand: counter `id` at `value` over `cells` cells.
QzmlPfmSample sampleOf(uint64_t timestamp, uint64_t cycles, uint32_t id, uint64_t value, uint32_t cells) {
    QzmlPfmSample s;
    s.valid = true;
    s.timestamp = timestamp;
    s.deviceId = kGpuIndex;
    s.cycles = cycles;
    // Filled while it is still modifiable and then handed to the sample, as the monitor's own maps
    // are shared.
    auto map = std::make_shared<qzml::PfmCounterMap>();
    (*map)[id] = {value, cells};
    s.counters = map;
    return s;
}

// Two samples and the status and value the metric must give, for a monitor started with the stated
// chip and group.
struct MetricCase {
    const char *name;
    uint32_t arch;
    uint32_t group;  // started with
    uint32_t metric;
    QzmlPfmSample earlier, later;
    uint32_t status;
    double value;  // NAN: left as it was
};

TEST(PerfMonitorMetrics, ComputesFromTheEarlierToTheLaterSample) {
    // For metric 5, 1000 counts over 2000 cycles and 2 cells give 100 * 1000 / (2000 * 2) = 25.
    // For metric 3 the same counts give twice as much on jd1 as on wb2, so its scale depends on
    // the chip. Metric 3 wants group 1, and the wrong group leaves the value alone, while a failed
    // computation sets it to 0.
    const MetricCase cases[] = {
        {"wb2 busy", 3, 1, 3, sampleOf(100, 0, 110, 1000, 4), sampleOf(200, 10000, 110, 3400, 4), 0, 0.125},
        {"jd1 busy", 4, 1, 3, sampleOf(100, 0, 1797, 1000, 4), sampleOf(200, 10000, 1797, 3400, 4), 0, 0.25},
        {"jd1 group 0", 4, 0, 5, sampleOf(100, 1000, 2010, 500, 2), sampleOf(200, 3000, 2010, 1500, 2), 0, 25.0},
        {"wb2 group 0", 3, 0, 5, sampleOf(100, 1000, 33, 500, 2), sampleOf(200, 3000, 33, 1500, 2), 0, 25.0},
        {"one millisecond", 3, 1, 3, sampleOf(100, 0, 110, 1000, 4), sampleOf(100, 10000, 110, 3400, 4), 0, 0.125},
        {"other group", 4, 0, 3, sampleOf(100, 0, 1797, 1, 1), sampleOf(200, 10, 1797, 2, 1), 3, NAN},
        {"counter missing", 3, 1, 3, sampleOf(100, 0, 33, 1, 1), sampleOf(200, 10, 33, 2, 1), 999, 0.0},
        {"no cycles elapsed", 3, 0, 5, sampleOf(100, 50, 33, 1, 1), sampleOf(200, 50, 33, 2, 1), 999, 0.0},
        {"no cells", 3, 0, 5, sampleOf(100, 0, 33, 1, 0), sampleOf(200, 50, 33, 2, 0), 999, 0.0},
    };
    for (const MetricCase &c : cases) {
        MonitorFixture f;
        f.script->arch = c.arch;
        // The place only has to let the start succeed. Its block group is 0, because jd1 group 0
        // would filter out any other. The metrics take their cell count from the samples, not from
        // here.
        f.script->places[110] = f.script->places[33] = f.script->places[1797] = f.script->places[2010] = {{0, 0, 0}};
        auto monitor = f.make();
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        monitor->startPfm(&code, c.group);
        ASSERT_EQ(code, QZML_SUCCESS) << c.name;
        // Swapping the samples must not change the result. That holds even for the case with equal
        // timestamps, where the time cannot tell which sample is the earlier.
        for (bool reversed : {false, true}) {
            QzmlPfmMetric entry{};
            entry.id = c.metric;
            // A value no metric here yields, so an untouched entry can be recognised.
            entry.value = -1.0;
            monitor->getPfmMetrics(&entry, reversed ? c.later : c.earlier, reversed ? c.earlier : c.later);
            EXPECT_EQ(entry.status, c.status) << c.name << reversed;
            // NAN is unequal even to itself, so the mark is found with isnan and not by
            // comparison.
            if (std::isnan(c.value)) {
                EXPECT_EQ(entry.value, -1.0) << c.name << reversed;
            } else {
                EXPECT_DOUBLE_EQ(entry.value, c.value) << c.name << reversed;
            }
        }
    }
}

TEST(PerfMonitorMetrics, AnUnknownMetricOrAMonitorNeverStartedIsRefused) {
    MonitorFixture f;
    auto monitor = f.make();
    const QzmlPfmSample a = sampleOf(100, 0, 33, 1, 1), b = sampleOf(200, 10, 33, 2, 1);
    QzmlPfmMetric entry{};
    // Metric 5 is a known one, so the refusal comes from the monitor not having been started.
    entry.id = 5;
    entry.value = -1.0;
    monitor->getPfmMetrics(&entry, a, b);
    EXPECT_EQ(entry.status, QZML_ERROR_INVALID_ARGUMENT);
    entry.id = 7;
    monitor->getPfmMetrics(&entry, a, b);
    EXPECT_EQ(entry.status, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(entry.value, -1.0);
    // Only the unknown metric is logged; the refusal before it leaves no error line.
    EXPECT_EQ(f.log.take('E'), (std::vector<std::string>{"E getPfmMetrics >> no function match metrics id 7 "}));
}

}  // namespace
