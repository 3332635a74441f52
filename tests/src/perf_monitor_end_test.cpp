// The end of a device's performance monitor with its library, over scripted engines:
// what reaches the engine after the end, and the stop that the driver would not take
// at the end, which the next start of a monitor of the same GPU sends before its own.
// Each test has GPU indexes of its own: what an ended monitor hands over is the
// process's, and a test that fails may leave it there.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/fol/device_object.h"
#include "src/device.h"
#include "src/perf_monitor.h"
#include "tests/src/scripted_engine.h"
#include "tests/support/log_capture.h"

namespace {

using pfmtest::Script;
using qzml::PerfMonitor;
using Calls = std::vector<std::string>;

const Calls kStartCalls = {
    "init",    "archType", "getGpuCoreNum", "gpuCoreGetAvailableWrapperMask", "addPfmCoreConfig", "setPfmGlobalConfig",
    "startPfm"};
const Calls kStopCalls = {"stopPfm", "clearPfmConfig"};

std::shared_ptr<Script> wb2Script() {
    auto script = std::make_shared<Script>();
    script->places[110] = {{0, 1, 1}};
    script->places[33] = {{0, 2, 0}};
    script->parsed[{0, 0, 1}] = {{1000, {{110, 5}}}};
    return script;
}

std::unique_ptr<PerfMonitor> monitorOf(uint32_t gpuIndex, const std::shared_ptr<Script> &script) {
    return std::make_unique<PerfMonitor>(gpuIndex, std::make_unique<pfmtest::ScriptedEngine>(script));
}

// A monitor of the GPU that runs group 1, its script's calls cleared; null when it did
// not start.
std::unique_ptr<PerfMonitor> runningMonitor(uint32_t gpuIndex, const std::shared_ptr<Script> &script) {
    auto monitor = monitorOf(gpuIndex, script);
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    monitor->startPfm(&code, 1);
    script->calls.clear();
    return code == QZML_SUCCESS ? std::move(monitor) : nullptr;
}

// The answers of a start, a sample and a stop, in that order.
struct Answers {
    QzmlReturn start = QZML_ERROR_UNKNOWN, sample = QZML_ERROR_UNKNOWN, stop = QZML_ERROR_UNKNOWN;
    bool operator==(const Answers &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Answers &a) {
    return os << "start " << a.start << ", sample " << a.sample << ", stop " << a.stop;
}

TEST(PerfMonitorEnd, AnEndedMonitorStartsSamplesAndStopsWithoutItsEngine) {
    const auto script = wb2Script();
    const auto monitor = runningMonitor(9101, script);
    ASSERT_NE(monitor, nullptr);
    monitor->end();
    EXPECT_EQ(script->calls, kStopCalls);
    EXPECT_FALSE(monitor->isStarted());

    script->calls.clear();
    Answers got;
    monitor->startPfm(&got.start, 1);
    qzml::PfmSample sample{.counters = nullptr};
    monitor->getPfmSample(&sample, &got.sample);
    monitor->stopPfm(&got.stop);
    EXPECT_EQ(got, (Answers{QZML_ERROR_UNKNOWN, QZML_ERROR_UNKNOWN, QZML_SUCCESS}));
    EXPECT_TRUE(script->calls.empty()) << script->calls.front();
    EXPECT_FALSE(monitor->isStarted());
}

// An API device that its library ended before its first monitor call: the monitor
// that call makes is ended from the start.
class NeverOpenedGpu final : public qzmp::DeviceObj {
public:
    explicit NeverOpenedGpu(const qzmp::DevCuid &cuid) : DeviceObj(cuid, nullptr) {}
    qzmp::Sv<int> initFeatObjs() override { return qzmp::Sv<int>::ok(0); }
};

TEST(PerfMonitorEnd, AMonitorMadeAfterItsLibrarysEndStartsEnded) {
    const auto script = wb2Script();
    const qzml::PfmEngineFactory previous =
        qzml::setPfmEngineFactory([script](uint32_t) -> std::unique_ptr<qzml::PfmEngine> {
            return std::make_unique<pfmtest::ScriptedEngine>(script);
        });
    qzmp::DevCuid cuid;
    cuid.type = qzmp::DEV_TYPE_PHY;
    cuid.arch = qzmp::DEV_ARCH_WB2;
    cuid.intId = 9102;
    const auto device =
        qzml::Device::create("ended", nullptr, qzmp::DEV_TYPE_PHY, std::make_shared<NeverOpenedGpu>(cuid), nullptr);
    device->endPfm();

    Answers got;
    device->startPfm(1, &got.start);
    qzml::PfmSample sample{.counters = nullptr};
    device->getPfmSample(&sample, &got.sample);
    device->stopPfm(&got.stop);
    qzml::setPfmEngineFactory(previous);
    EXPECT_EQ(got, (Answers{QZML_ERROR_UNKNOWN, QZML_ERROR_UNKNOWN, QZML_SUCCESS}));
    for (const char *call : {"init", "startPfm", "getAllInstanceCells"})
        EXPECT_EQ(std::count(script->calls.begin(), script->calls.end(), call), 0) << call;
}

// What the driver answers the end's stops, and the stops that the next starts of the
// GPU send, one a start: the stop still owed goes first, then the start's own commands.
TEST(PerfMonitorEnd, TheNextStartOfTheGpuSendsTheStopTheEndCouldNotSend) {
    const uint32_t refused = 1, notSeen = qzml::PfmEngine::kNotSeenToFinish;
    struct Case {
        const char *name;
        uint32_t endStops;                // what every stop of the end answers
        std::vector<uint32_t> nextStops;  // what the stop of each next start answers
        Calls endSent;
    };
    const Case cases[] = {
        {"the stop goes through", 0, {}, kStopCalls},
        {"refused at the end", refused, {0}, {"stopPfm", "stopPfm"}},
        {"refused at the end and at the next start", refused, {15, 0}, {"stopPfm", "stopPfm"}},
        {"refused at the end, not seen to finish at the next start", refused, {notSeen}, {"stopPfm", "stopPfm"}},
        {"not seen to finish at the end", notSeen, {}, {"stopPfm"}},
    };
    uint32_t gpuIndex = 9110;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++gpuIndex;
        qztest::LogCapture log;
        const auto endedScript = wb2Script();
        auto ended = runningMonitor(gpuIndex, endedScript);
        ASSERT_NE(ended, nullptr);
        endedScript->results["stopPfm"] = c.endStops;
        ended->end();
        ended.reset();  // its device goes
        EXPECT_EQ(endedScript->calls, c.endSent);

        // A monitor of another GPU index is not concerned.
        const auto otherScript = wb2Script();
        const auto other = monitorOf(gpuIndex + 1000, otherScript);
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        other->startPfm(&code, 1);
        EXPECT_EQ(code, QZML_SUCCESS);
        EXPECT_EQ(otherScript->calls, kStartCalls);
        other->stopPfm(&code);

        // The next library's monitor of the GPU: a start whose owed stop the driver refuses
        // answers 999 with a line that says so, and sends nothing of its own.
        log.clear();
        const auto nextScript = wb2Script();
        const auto next = monitorOf(gpuIndex, nextScript);
        for (size_t start = 0; start + 1 < c.nextStops.size(); ++start) {
            endedScript->calls.clear();
            endedScript->results["stopPfm"] = c.nextStops[start];
            next->startPfm(&code, 1);
            EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
            EXPECT_EQ(endedScript->calls, Calls{"stopPfm"});
            EXPECT_TRUE(nextScript->calls.empty());
            EXPECT_EQ(log.take('E'), Calls{"E startPfm >> start pfm failed: the sampling of an ended library could "
                                           "not be stopped "});
        }
        endedScript->calls.clear();
        if (!c.nextStops.empty()) endedScript->results["stopPfm"] = c.nextStops.back();
        next->startPfm(&code, 1);
        EXPECT_EQ(code, QZML_SUCCESS);
        EXPECT_EQ(endedScript->calls, c.nextStops.empty() ? Calls{} : Calls{"stopPfm"});
        EXPECT_EQ(nextScript->calls, kStartCalls);
        // The ended engine goes once a command of the GPU was seen to finish, and with it
        // its hold on the script.
        EXPECT_EQ(endedScript.use_count(), 1);
        next->stopPfm(&code);
        EXPECT_EQ(code, QZML_SUCCESS);
    }
}

// An ended engine whose stop went out but was not seen to finish is kept through
// starts that fail, and goes with the first that the GPU was seen to take.
TEST(PerfMonitorEnd, AnEndedEngineStaysUntilACommandOfTheGpuIsSeenToFinish) {
    const auto endedScript = wb2Script();
    const auto ended = runningMonitor(9121, endedScript);
    ASSERT_NE(ended, nullptr);
    endedScript->results["stopPfm"] = qzml::PfmEngine::kNotSeenToFinish;
    ended->end();
    endedScript->calls.clear();
    QzmlReturn code = QZML_ERROR_UNKNOWN;

    qztest::LogCapture log;
    const auto nextScript = wb2Script();
    const auto next = monitorOf(9121, nextScript);
    for (const char *failing : {"init", "startPfm"}) {
        SCOPED_TRACE(failing);
        nextScript->results = {{failing, 19}};
        next->startPfm(&code, 1);
        EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
        EXPECT_GT(endedScript.use_count(), 1) << "the ended engine went with a start that failed";
    }
    nextScript->results.clear();
    next->startPfm(&code, 1);
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(endedScript.use_count(), 1);
    EXPECT_TRUE(endedScript->calls.empty()) << "a stop that went out was sent again";
    next->stopPfm(&code);
}

// A stop of a live monitor that went out but was not seen to finish: the dumper counts
// it as taken, so the next stop answers 0 as it always did, but the engine's memory,
// which the firmware may still write into, is not cleared: the engine goes as an ended
// one does, and the GPU's next start, on the monitor's new engine, lets it go once seen
// to finish.  The same at the end, which sends that stop no more.
TEST(PerfMonitorEnd, AStopNotSeenToFinishKeepsItsMemoryUntilTheGpuTakesACommand) {
    const auto freshScript = wb2Script();
    const qzml::PfmEngineFactory previous =
        qzml::setPfmEngineFactory([freshScript](uint32_t) -> std::unique_ptr<qzml::PfmEngine> {
            return std::make_unique<pfmtest::ScriptedEngine>(freshScript);
        });
    for (const bool ending : {false, true}) {
        SCOPED_TRACE(ending ? "then the end" : "then a stop");
        const uint32_t gpuIndex = ending ? 9132 : 9131;
        const auto script = wb2Script();
        auto monitor = runningMonitor(gpuIndex, script);
        ASSERT_NE(monitor, nullptr);
        script->results["stopPfm"] = qzml::PfmEngine::kNotSeenToFinish;
        QzmlReturn code = QZML_SUCCESS;
        monitor->stopPfm(&code);
        EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
        EXPECT_EQ(script->calls, Calls{"stopPfm"});
        script->results.clear();  // the dumper holds its stop as taken
        script->calls.clear();
        if (ending) {
            monitor->end();
        } else {
            monitor->stopPfm(&code);
            EXPECT_EQ(code, QZML_SUCCESS);
            EXPECT_FALSE(monitor->isStarted());
        }
        EXPECT_TRUE(script->calls.empty()) << script->calls.front();  // neither sent again nor cleared
        monitor.reset();                                              // its device goes
        EXPECT_GT(script.use_count(), 1) << "the engine went while the firmware may write into its memory";

        // The GPU's next start sends nothing to the kept engine and lets it go.
        const auto next = runningMonitor(gpuIndex, freshScript);
        ASSERT_NE(next, nullptr);
        EXPECT_TRUE(script->calls.empty());
        EXPECT_EQ(script.use_count(), 1);
        next->stopPfm(&code);
    }
    qzml::setPfmEngineFactory(previous);
}

}  // namespace
