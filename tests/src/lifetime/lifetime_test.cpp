// What a call holds and what it waits for, on a simulated node of three GPUs:
// a call holds what it reads for its own length, and no call waits for
// another thread's call.  So a shut-down, a sample's free or allocation and a
// reset return while another thread's query is inside its log callback,
// waiting for a lock that their caller holds; a callback may shut the library
// down while another thread's query runs; a sample's free and allocation and
// another GPU's reset return while a reset is held at the driver; a sample's
// free returns while another device is being sampled; and queries that race
// the end of their devices answer or find them gone.
//
// No timing: the threads meet through the signals below, each given once.
// A wait for one gives up after kStuck, which a library that answers never
// comes near; it only turns a call that waits for another thread's call into
// a failure in place of a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/linux/host.h"
#include "sdk/log.h"
#include "sim/libqzml_sim/node_controls.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/wrapped_kernel.h"
#include "src/handles.h"
#include "src/perf_monitor.h"
#include "tests/src/scripted_engine.h"

namespace {

constexpr auto kStuck = std::chrono::seconds(60);
constexpr unsigned kGpus = 3;

// A flag that threads set and wait for, under a mutex.
class Flag {
public:
    void set(bool value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            value_ = value;
        }
        changed_.notify_all();
    }
    // Waits until the flag is `want`, then sets it to `then`; false when
    // kStuck passed first.
    bool await(bool want, bool then) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, kStuck, [&] { return value_ == want; })) return false;
        value_ = then;
        return true;
    }
    bool value() {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool value_ = false;
};

// One thread tells another that something happened.
class Signal {
public:
    void give() { flag_.set(true); }
    // True once given; false when kStuck passed first.
    bool wait() { return flag_.await(true, true); }
    bool given() { return flag_.value(); }

private:
    Flag flag_;
};

// A lock of the agent's own, which its log callback takes: a flag, so that
// the callback's wait for it gives up after kStuck too.
class AgentLock {
public:
    void lock() { lockBounded(); }
    void unlock() { held_.set(false); }
    // False when kStuck passed before it could be taken.
    bool lockBounded() { return held_.await(false, true); }

private:
    Flag held_;
};

// The log callback of the process: each line goes to `onLine`, which a test
// sets before the threads that log start and clears once they have ended.
std::function<void()> gOnLine;
void toTest(const char *, uint32_t) {
    if (gOnLine) gOnLine();
}

// Kernel I/O that holds the next ioctl of a thread marked `tHeld`, once the
// driver has answered it, until the test lets it go.
struct HoldAfterIoctl {
    struct State {
        Signal arrived;
        Signal letGo;
        std::atomic<bool> gaveUp{false};  // the hold ended without being let go
    };
    static inline thread_local bool tHeld = false;
    HoldAfterIoctl(State &s, qzsim::KernelCall call) : state(s), hold(call == qzsim::KernelCall::Ioctl && tHeld) {
        if (hold) tHeld = false;
    }
    ~HoldAfterIoctl() {
        if (!hold) return;
        state.arrived.give();
        if (!state.letGo.wait()) state.gaveUp.store(true);
    }
    State &state;
    const bool hold;
};
using HoldKernel = qzsim::WrappedKernel<HoldAfterIoctl>;

class CallLifetime : public ::testing::Test {
public:
    void SetUp() override {
        qzmp::linux_::detail::installHost({plain.fs, kernel, plain.programs});
        auto &log = qzsdk::logger();
        log.callback.callback.store(&toTest);
        log.callback.threshold.store(qzsdk::LOG_ERROR);
        start();
    }
    void TearDown() override {
        if (library != nullptr) EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        auto &log = qzsdk::logger();
        log.callback.threshold.store(qzsdk::LOG_OFF);
        log.callback.callback.store(nullptr);
        gOnLine = nullptr;
        qzmp::linux_::detail::installHost(plain);
    }

    void start() {
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        for (unsigned i = 0; i < kGpus; ++i) {
            ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, i, &devices[i]), QZML_SUCCESS);
            ASSERT_EQ(qzmlDeviceInitGpu(devices[i], &gpus[i]), QZML_SUCCESS);
        }
        ASSERT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
    }
    QzmlReturn shutDown() {
        const QzmlReturn code = qzmlLibraryShutDown(library);
        library = nullptr;
        return code;
    }

    // A query that fails and logs, at the driver (which refuses the voltage
    // domain: 3) and again in the API layer.
    static QzmlReturn failingQuery(QzmlGpu *gpu) {
        unsigned voltage = 7;
        return qzmlGpuGetVoltage(gpu, &voltage);
    }

    // Resets GPU `gpu` on a thread of its own, held at the driver once it has
    // answered, until the returned function ends the hold and joins it.
    struct HeldReset {
        std::thread thread;
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        std::atomic<bool> done{false};
    };
    bool holdReset(HeldReset &reset, unsigned gpu) {
        controls.holdNextReset(gpu);
        reset.thread = std::thread([this, &reset, gpu] {
            reset.code = qzmlDeviceReset(devices[gpu]);
            reset.done.store(true);
            controls.resetNotify();
        });
        return controls.awaitHeldReset([&reset] { return reset.done.load(); });
    }
    void endReset(HeldReset &reset) {
        controls.releaseReset();
        reset.thread.join();
    }

    // The agent's thread holds the agent's lock and, once `logs` on this
    // thread has logged and its callback waits for that lock, runs `call`.
    struct WhileCallbackWaits {
        bool logged = false;  // `logs` logged, and `call` ran
        bool gaveUp = false;  // the callback's wait ran out: `call` waited for it
        QzmlReturn logsCode = QZML_ERROR_UNKNOWN;
        QzmlReturn callCode = QZML_ERROR_UNKNOWN;
    };
    static WhileCallbackWaits callWhileCallbackWaits(const std::function<QzmlReturn()> &logs,
                                                     const std::function<QzmlReturn()> &call) {
        WhileCallbackWaits r;
        AgentLock agentLock;
        Signal holding, logging;
        std::atomic<bool> gaveUp{false};
        const std::thread::id logger = std::this_thread::get_id();
        gOnLine = [&] {
            if (std::this_thread::get_id() != logger || logging.given()) return;
            logging.give();
            if (!agentLock.lockBounded()) {
                gaveUp.store(true);
                return;
            }
            agentLock.unlock();
        };
        std::thread agent([&] {
            const std::lock_guard<AgentLock> held(agentLock);
            holding.give();
            r.logged = logging.wait();
            if (r.logged) r.callCode = call();
        });
        EXPECT_TRUE(holding.wait());
        r.logsCode = logs();
        agent.join();
        gOnLine = nullptr;
        r.gaveUp = gaveUp.load();
        return r;
    }

    qzdemo::SimulatedNode node{kGpus};
    qzdemo::NodeControls &controls = node.controls();  // before the host is taken
    const qzmp::linux_::detail::HostParts plain = qzmp::linux_::detail::currentHost();
    const std::shared_ptr<HoldKernel> kernel = std::make_shared<HoldKernel>(plain.kernel);
    QzmlLibrary *library = nullptr;
    QzmlDevice *devices[kGpus] = {};
    QzmlGpu *gpus[kGpus] = {};
    QzmlPfmSample *sample = nullptr;
};

// The agent's log callback takes the agent's own lock (on the thread of the
// failing query; the agent's own thread holds it already), which the agent
// holds while it calls the library on another thread: that call returns while
// the callback waits, and the callback then takes the lock.
TEST_F(CallLifetime, ACallbackWaitingForALockThatTheCallerHoldsHoldsUpNoCall) {
    struct Case {
        const char *name;
        std::function<QzmlReturn(CallLifetime &)> call;
    };
    const Case cases[] = {
        {"shut-down", [](CallLifetime &t) { return t.shutDown(); }},
        {"sample free", [](CallLifetime &t) { return qzmlPfmSampleFree(t.sample); }},
        {"sample allocations",
         [](CallLifetime &) {
             // Enough for any index of the samples to grow.
             for (int i = 0; i < 100; ++i) {
                 QzmlPfmSample *more = nullptr;
                 if (const QzmlReturn code = qzmlPfmSampleAlloc(&more); code != QZML_SUCCESS) return code;
             }
             return QZML_SUCCESS;
         }},
        {"reset of another GPU", [](CallLifetime &t) { return qzmlDeviceReset(t.devices[0]); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (library == nullptr) start();
        const auto r = callWhileCallbackWaits([&] { return failingQuery(gpus[1]); }, [&] { return c.call(*this); });
        EXPECT_EQ(r.logsCode, QZML_ERROR_INVALID_ARGUMENT);
        EXPECT_TRUE(r.logged) << "the failing query logged nothing";
        EXPECT_FALSE(r.gaveUp) << "the call waited for the query inside its callback";
        EXPECT_EQ(r.callCode, QZML_SUCCESS);
    }
}

// The callback of a failing query shuts the library down while another
// thread's query is at the driver: that query answers from the device it
// holds, and the next one finds the device gone.
TEST_F(CallLifetime, ACallbackShutsTheLibraryDownUnderAnotherThreadsQuery) {
    Signal shutDownDone;
    QzmlReturn shutDownCode = QZML_ERROR_UNKNOWN;
    unsigned power = 7, later = 7;
    QzmlReturn first = QZML_ERROR_UNKNOWN, next = QZML_SUCCESS;
    std::thread polling([&] {
        HoldAfterIoctl::tHeld = true;
        first = qzmlDeviceGetPowerUsage(devices[0], &power);
        next = qzmlDeviceGetPowerUsage(devices[0], &later);
    });
    ASSERT_TRUE(kernel->state.arrived.wait());
    const std::thread::id querying = std::this_thread::get_id();
    gOnLine = [&] {
        if (std::this_thread::get_id() != querying || shutDownDone.given()) return;
        shutDownCode = shutDown();
        shutDownDone.give();
    };
    EXPECT_EQ(failingQuery(gpus[1]), QZML_ERROR_INVALID_ARGUMENT);
    gOnLine = nullptr;
    kernel->state.letGo.give();
    polling.join();
    EXPECT_FALSE(kernel->state.gaveUp.load()) << "the shut-down waited for the query at the driver";
    EXPECT_TRUE(shutDownDone.given());
    EXPECT_EQ(shutDownCode, QZML_SUCCESS);
    EXPECT_EQ(first, QZML_SUCCESS);
    EXPECT_EQ(power, node.profile(0).power);
    EXPECT_EQ(next, QZML_ERROR_UNKNOWN);
    EXPECT_EQ(later, 7u);
}

// While GPU 0's reset is held at the driver, a sample is freed and one
// allocated, and GPU 1 is reset: each returns at once.  GPU 1's own access
// is released by GPU 0's reset, so its reset answers 2 (and opens the others
// again); GPU 0's reset ends with 0, and every GPU answers as before.
TEST_F(CallLifetime, SamplesAndAnotherGpusResetDoNotWaitForAResetHeldAtTheDriver) {
    unsigned before[kGpus] = {};
    for (unsigned i = 0; i < kGpus; ++i) ASSERT_EQ(qzmlDeviceGetPowerUsage(devices[i], &before[i]), QZML_SUCCESS);
    HeldReset reset;
    ASSERT_TRUE(holdReset(reset, 0));

    Signal done;
    QzmlReturn freed = QZML_ERROR_UNKNOWN, allocated = QZML_ERROR_UNKNOWN, otherReset = QZML_ERROR_UNKNOWN;
    std::thread agent([&] {
        freed = qzmlPfmSampleFree(sample);
        QzmlPfmSample *another = nullptr;
        allocated = qzmlPfmSampleAlloc(&another);
        otherReset = qzmlDeviceReset(devices[1]);
        done.give();
    });
    const bool returned = done.wait();
    endReset(reset);
    agent.join();
    EXPECT_TRUE(returned) << "a call waited for the held reset";
    EXPECT_EQ(freed, QZML_SUCCESS);
    EXPECT_EQ(allocated, QZML_SUCCESS);
    EXPECT_EQ(otherReset, QZML_ERROR_DRIVER_ACCESS);
    EXPECT_EQ(reset.code, QZML_SUCCESS);
    for (unsigned i = 0; i < kGpus; ++i) {
        unsigned power = 0;
        EXPECT_EQ(qzmlDeviceGetPowerUsage(devices[i], &power), QZML_SUCCESS) << i;
        EXPECT_EQ(power, before[i]) << i;
    }
}

// Queries of every kind of object on several threads while the library shuts
// down, round after round, every other round from the callback of a failing
// query: each answers as usual or finds its object gone (999), and none
// reaches an object whose destructor runs (AddressSanitizer and the
// ThreadSanitizer run check the last).
TEST_F(CallLifetime, QueriesRacingTheEndOfTheirDevicesAnswerOrFindThemGone) {
    constexpr int kRounds = 40;
    constexpr unsigned kThreads = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (library == nullptr) start();
        QzmlMemory *memory = nullptr;
        ASSERT_EQ(qzmlDeviceInitMemory(devices[round % kGpus], &memory), QZML_SUCCESS);
        std::atomic<unsigned> started{0};
        Signal allStarted;
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                QzmlDevice *device = devices[(round + t) % kGpus];
                QzmlGpu *gpu = gpus[(round + t) % kGpus];
                // Until every query finds its object gone, which the shut-down
                // makes so.
                for (bool first = true;; first = false) {
                    unsigned value = 0;
                    unsigned long long used = 0;
                    QzmlPciInfo pci;
                    const QzmlReturn codes[] = {
                        qzmlDeviceGetPowerUsage(device, &value), qzmlGpuGetTemperature(gpu, &value),
                        qzmlGpuGetUtilization(gpu, &value),      qzmlDeviceGetFanSpeed(device, 0, &value),
                        qzmlDeviceGetPciInfo(device, &pci),      qzmlMemoryGetUsed(memory, &used),
                    };
                    bool gone = true;
                    for (const QzmlReturn code : codes) {
                        if (code != QZML_ERROR_UNKNOWN) gone = false;
                        if (code != QZML_SUCCESS && code != QZML_ERROR_UNKNOWN && code != QZML_ERROR_NOT_SUPPORTED)
                            wrong.fetch_add(1);
                    }
                    if (first && started.fetch_add(1) + 1 == kThreads) allStarted.give();
                    if (gone) return;
                }
            });
        }
        EXPECT_TRUE(allStarted.wait());
        if (round % 2 == 0) {
            EXPECT_EQ(shutDown(), QZML_SUCCESS);
        } else {
            QzmlReturn shutDownCode = QZML_ERROR_UNKNOWN;
            const std::thread::id querying = std::this_thread::get_id();
            gOnLine = [&] {
                if (std::this_thread::get_id() == querying && library != nullptr) shutDownCode = shutDown();
            };
            EXPECT_EQ(failingQuery(gpus[round % kGpus]), QZML_ERROR_INVALID_ARGUMENT);
            gOnLine = nullptr;
            EXPECT_EQ(shutDownCode, QZML_SUCCESS);
        }
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

// A start-up's log lines reach the callback while it holds the start-up lock:
// the callback's own start-up, shut-down and batch MPC configuration answer
// 12 without doing anything, and the look-ups answer as for a library not
// started; the start-up goes on.
TEST_F(CallLifetime, ACallFromTheCallbackOfAStartUpAnswersOrIsRefusedWith12) {
    ASSERT_EQ(shutDown(), QZML_SUCCESS);
    std::vector<QzmlReturn> codes;
    unsigned count = 7;
    const std::thread::id starting = std::this_thread::get_id();
    gOnLine = [&] {
        if (std::this_thread::get_id() != starting || !codes.empty()) return;
        QzmlLibrary *nested = nullptr;
        codes.push_back(qzmlLibraryInit(&nested));
        codes.push_back(qzmlLibraryShutDown(library));  // the handle of the start-up that logs
        QzmlDevice *none[1] = {};
        const unsigned ids[1] = {};
        codes.push_back(qzmlLibrarySetMpcConfigurationInBatch(library, 0, none, ids));
        codes.push_back(qzmlLibraryCountDevice(library, &count));
    };
    start();
    gOnLine = nullptr;
    EXPECT_EQ(codes, (std::vector<QzmlReturn>{QZML_ERROR_IN_USE, QZML_ERROR_IN_USE, QZML_ERROR_IN_USE, QZML_SUCCESS}));
    EXPECT_EQ(count, 0u);
    unsigned started = 0;
    EXPECT_EQ(qzmlLibraryCountDevice(library, &started), QZML_SUCCESS);
    EXPECT_EQ(started, kGpus);
}

// A sample is freed while another thread samples another device: the free
// returns while that sampling is held inside it.
TEST_F(CallLifetime, ASampleFreeWaitsForNoOtherThreadsSampling) {
    auto script = std::make_shared<pfmtest::Script>();
    script->places[110] = {{0, 1, 1}};
    script->parsed[{0, 0, 1}] = {{1000, {{110, 5}}}};
    Signal sampling, freed;
    bool freedMeanwhile = false;
    script->onDump = [&] {
        if (sampling.given()) return;
        sampling.give();
        freedMeanwhile = freed.wait();
    };
    const qzml::PfmEngineFactory previous =
        qzml::setPfmEngineFactory([script](uint32_t) -> std::unique_ptr<qzml::PfmEngine> {
            return std::make_unique<pfmtest::ScriptedEngine>(script);
        });
    QzmlPfmSample *theirs = nullptr;
    ASSERT_EQ(qzmlPfmSampleAlloc(&theirs), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceStartPfm(devices[0], 1), QZML_SUCCESS);
    QzmlReturn sampled = QZML_ERROR_UNKNOWN;
    std::thread sampler([&] { sampled = qzmlPfmSampleGet(devices[0], theirs); });
    EXPECT_TRUE(sampling.wait());
    EXPECT_EQ(qzmlPfmSampleFree(sample), QZML_SUCCESS);
    freed.give();
    sampler.join();
    qzml::setPfmEngineFactory(previous);
    EXPECT_TRUE(freedMeanwhile) << "the free waited for the sampling of another device";
    EXPECT_EQ(sampled, QZML_SUCCESS);
    EXPECT_EQ(qzml::resolve(theirs)->counters->at(110).value, 5u);
}

// A monitor call's lines reach the callback once the monitor is free again:
// a monitor call of the same device from that callback answers, and so does
// one on the thread that holds the lock the callback waits for.
TEST_F(CallLifetime, AMonitorsLogLinesHoldNoMonitorCallUp) {
    auto script = std::make_shared<pfmtest::Script>();
    script->places[110] = {{0, 1, 1}};
    script->parsed[{0, 0, 1}] = {{1000, {{110, 5}}}};
    const qzml::PfmEngineFactory previous =
        qzml::setPfmEngineFactory([script](uint32_t) -> std::unique_ptr<qzml::PfmEngine> {
            return std::make_unique<pfmtest::ScriptedEngine>(script);
        });
    ASSERT_EQ(qzmlDeviceStartPfm(devices[0], 1), QZML_SUCCESS);
    script->results["stopPfm"] = 1;  // the stop fails and logs, under the monitor
    const std::thread::id stopping = std::this_thread::get_id();

    // From the callback of the same thread.
    QzmlReturn fromCallback = QZML_ERROR_UNKNOWN;
    int lines = 0;
    gOnLine = [&] {
        if (std::this_thread::get_id() == stopping && lines++ == 0) fromCallback = qzmlPfmSampleGet(devices[0], sample);
    };
    EXPECT_EQ(qzmlDeviceStopPfm(devices[0]), QZML_ERROR_UNKNOWN);
    gOnLine = nullptr;
    EXPECT_EQ(fromCallback, QZML_SUCCESS);

    // From the thread that holds the lock the callback waits for.
    const auto r = callWhileCallbackWaits([&] { return qzmlDeviceStopPfm(devices[0]); },
                                          [&] { return qzmlPfmSampleGet(devices[0], sample); });
    EXPECT_EQ(r.logsCode, QZML_ERROR_UNKNOWN);
    EXPECT_TRUE(r.logged);
    EXPECT_FALSE(r.gaveUp) << "the monitor call waited for the stop inside its callback";
    EXPECT_EQ(r.callCode, QZML_SUCCESS);
    script->results["stopPfm"] = 0;
    EXPECT_EQ(qzmlDeviceStopPfm(devices[0]), QZML_SUCCESS);
    qzml::setPfmEngineFactory(previous);
}

}  // namespace
