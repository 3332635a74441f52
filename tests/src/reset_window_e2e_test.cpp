// Queries while GPUs reset, through the library's core linked in; the
// scenarios and their rule are in tests/support/reset_scenarios.h, which the
// sim build's test runs too.  Here the simulated node holds a reset's window
// open at its driver, so that queries are asked in it for certain.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/linux/host.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_node.h"
#include "sim/wrapped_kernel.h"
#include "tests/support/reset_scenarios.h"

namespace {

using qzreset::Answer;
using qzreset::kQueries;

constexpr unsigned kWindowGpus = 4;
constexpr uint16_t kResetInterface = 50;
constexpr unsigned kWindowQueryThreads = 6;

const qzreset::Calls kLinkedCalls = qzreset::linkedCalls();

// Kernel I/O that holds a reset's window open: a thread whose ioctl the
// simulated driver answered as a device reset (marked by the handler of the
// reset interface) waits, once the node has answered and before it goes on
// to open the other GPUs again, until a query has met a released access, or
// until the queries have had the chance to go through every query on every
// GPU once per thread without meeting one (a window missed).  Resets run
// side by side take no lock of the library's, and the other reset's
// re-opening leaves closed what this one holds; a window with no GPU left
// released could not be met (it would be counted as reopened).
struct HoldResetWindow {
    static constexpr unsigned long kGiveUpAfter = kWindowQueryThreads * kWindowGpus * std::size(kQueries);
    struct State {
        std::mutex mutex;
        std::condition_variable answered;
        unsigned long asked = 0;
        unsigned long released = 0;  // answers that met a released access
        unsigned long met = 0;       // windows a query met
        unsigned long missed = 0;    // windows no query met
        unsigned long reopened = 0;  // windows left with every GPU open
        // Whether every GPU has a descriptor open on the node: none released.
        std::function<bool()> noneReleased;
        void answer(bool release) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++asked;
                if (release) ++released;
            }
            answered.notify_all();
        }
    };
    // When this thread's reset reached the driver: the answers and releases so far.
    struct Mark {
        unsigned long asked;
        unsigned long released;
    };
    static inline thread_local std::optional<Mark> resetAnswered;

    HoldResetWindow(State &s, qzsim::KernelCall) : state(s) {}
    ~HoldResetWindow() {
        if (!resetAnswered) return;
        const Mark mark = *resetAnswered;
        resetAnswered.reset();
        // The node's descriptors are read outside the state's lock: the reset's
        // handler takes that lock inside the node's.
        for (unsigned long seen = mark.asked;;) {
            const bool reopenedAll = state.noneReleased && state.noneReleased();
            std::unique_lock<std::mutex> lock(state.mutex);
            if (state.released > mark.released) {
                ++state.met;
                return;
            }
            if (reopenedAll) {
                ++state.reopened;
                return;
            }
            if (state.asked >= mark.asked + kGiveUpAfter) {
                ++state.missed;
                return;
            }
            state.answered.wait(lock, [&] { return state.asked > seen || state.released > mark.released; });
            seen = state.asked;
        }
    }
    State &state;
};
using WindowKernel = qzsim::WrappedKernel<HoldResetWindow>;

class ResetWindow : public ::testing::Test {
protected:
    void SetUp() override {
        qzmp::linux_::detail::installHost({plain.fs, kernel, plain.programs});
        reset.open();
    }
    void TearDown() override {
        reset.close();
        qzmp::linux_::detail::installHost(plain);
    }

    qzdemo::SimulatedNode node{kWindowGpus};
    const qzmp::linux_::detail::HostParts plain = qzmp::linux_::detail::currentHost();
    const std::shared_ptr<WindowKernel> kernel = std::make_shared<WindowKernel>(plain.kernel);
    qzreset::ResetNode reset{kLinkedCalls, kWindowGpus};
};

TEST_F(ResetWindow, AnswersAreTheSameWhenAsked) {
    // The comparisons below rest on this.
    reset.expectAnswersAsAlone();
}

// Every query on the other GPUs, asked while GPU 0's reset is at the driver:
// their access is released then.  Queries that need the driver answer 2 and
// leave what a failure of that query leaves; the name does not fall back to
// the model table, and the maximum clock, the recovery counter and the memory
// usage do not turn into "not supported" or "unknown".
TEST_F(ResetWindow, QueriesOnOtherGpusDuringAResetAnswerAsUsualOr2) {
    std::vector<std::vector<Answer>> during(kWindowGpus);
    unsigned resets = 0;
    node.kernel().gpu(0).handle(kResetInterface, 1, [&](qzsim::Bytes &) -> uint32_t {
        ++resets;
        for (unsigned i = 1; i < kWindowGpus; ++i)
            for (const qzreset::Query &q : kQueries) during[i].push_back(reset.ask(q, i));
        return 0;
    });
    ASSERT_EQ(qzmlDeviceReset(reset.gpus[0].device), QZML_SUCCESS);
    ASSERT_EQ(resets, 1u);

    for (unsigned i = 1; i < kWindowGpus; ++i) {
        ASSERT_EQ(during[i].size(), std::size(kQueries));
        for (size_t q = 0; q < std::size(kQueries); ++q) EXPECT_EQ(reset.breach(i, q, during[i][q]), "");
    }
    // Each of these answers from the driver, where the chip has the value.
    for (const char *name :
         {"qzmlDeviceGetName", "qzmlGpuGetMaxClock", "qzmlGpuGetHWREventCounter", "qzmlMemoryGetUsed",
          "qzmlMemoryGetUtilization", "qzmlGpuGetTemperature", "qzmlDeviceGetPciInfo", "qzmlDeviceCountPciNicDevices",
          "qzmlDeviceGetCpuAffinityStringWithinNode", "qzmlDeviceGetMemoryAffinityStringWithinNode",
          "qzmlDeviceGetTopologyLevel"}) {
        const size_t q = qzreset::queryIndex(name);
        ASSERT_LT(q, std::size(kQueries)) << name;
        for (unsigned i = 1; i < kWindowGpus; ++i) {
            // A chip that does not report the value says so without the driver.
            if (reset.baseline[i][q].code != QZML_SUCCESS) continue;
            EXPECT_EQ(during[i][q], qzreset::released(kQueries[q].first)) << name << " on GPU " << i;
        }
    }
    // The window is closed again: every GPU answers as before.
    reset.expectAnswersAsAlone();
}

// Threads query every GPU while others reset GPUs, for a fixed number of
// resets (the rule of queriesWhileResetting).  Every reset that reaches the
// driver keeps its window open until a query has met it, and the first one
// runs alone, so queries meet released accesses in every run.
TEST_F(ResetWindow, QueriesWhileOtherThreadsResetGpus) {
    HoldResetWindow::State &window = kernel->state;
    window.noneReleased = [this] {
        for (unsigned i = 0; i < kWindowGpus; ++i)
            if (node.kernel().openOn(i) == 0) return false;
        return true;
    };
    for (unsigned i = 0; i < kWindowGpus; ++i) {
        node.kernel().gpu(i).handle(kResetInterface, 1, [&window](qzsim::Bytes &) -> uint32_t {
            std::lock_guard<std::mutex> lock(window.mutex);
            HoldResetWindow::resetAnswered = HoldResetWindow::Mark{window.asked, window.released};
            return 0;
        });
    }
    const qzreset::StressCounts counts = qzreset::queriesWhileResetting(
        reset, {.queryThreads = kWindowQueryThreads, .resetThreads = 2, .resetsPerThread = 12},
        [&window](bool released) { window.answer(released); });
    RecordProperty("queries", std::to_string(counts.asked));
    RecordProperty("released", std::to_string(counts.released));
    RecordProperty("reopened", std::to_string(window.reopened));
    EXPECT_GE(window.met, 1u) << "no reset reached the driver";
    EXPECT_EQ(window.missed, 0u) << "reset windows that no query met, of " << counts.asked << " queries";
    EXPECT_GE(counts.released, 1u);
    EXPECT_EQ(counts.released, window.released);
}

}  // namespace
