// A GPU's queries while that GPU itself resets.  The reset releases the other
// GPUs' kernel access, resets through the GPU's own access and opens the
// others again; the GPU keeps its own access throughout, so each of its
// queries answers as it does alone, except the video queries, which answer 2
// while the reset has the render context closed.
//
// The reset runs on a thread of its own and is held, through the kernel I/O
// below the library, at one point of its own at a time: before and after each
// call that the resetting thread makes.  While it waits there, this thread
// asks every query of the resetting GPU once; the reset then goes on.  No
// timing: every point of every GPU's reset is met once, by count.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/linux/host.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/wrapped_kernel.h"
#include "tests/support/reset_scenarios.h"

namespace {

using qzreset::Answer;
using qzreset::kQueries;

constexpr unsigned kOwnResetGpus = 4;
constexpr unsigned kNoPoint = ~0u;

const qzreset::Calls kOwnResetCalls = qzreset::linkedCalls();

// Holds the resetting thread at one of its points: the points are numbered in
// the order the thread passes them, 2k before its call k below the library and
// 2k + 1 after it.  At point `hold` the thread waits until the queries of that
// point have been asked.  Other threads pass through untouched.
struct HoldOwnReset {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        unsigned hold = kNoPoint;
        unsigned passed = 0;  // points the resetting thread has passed
        bool held = false;    // it waits at `hold`
        bool asked = false;   // the queries of `hold` are done
        bool done = false;    // the reset has returned

        void pass() {
            std::unique_lock<std::mutex> lock(mutex);
            if (passed++ != hold) return;
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return asked; });
        }
    };
    static inline thread_local bool tResetting = false;

    HoldOwnReset(State &s, qzsim::KernelCall) : state(s) {
        if (tResetting) state.pass();
    }
    ~HoldOwnReset() {
        if (tResetting) state.pass();
    }
    State &state;
};
using HoldKernel = qzsim::WrappedKernel<HoldOwnReset>;

// The queries that may answer 2 during the GPU's own reset: the video
// queries, and the topology level, which asks the other GPU too.
bool mayMeetARelease(const qzreset::Query &q) {
    return std::strncmp(q.name, "qzmlVpu", 7) == 0 || std::strcmp(q.name, "qzmlDeviceGetTopologyLevel") == 0;
}

// A 2 with what a failed query leaves, when its first or a later driver query
// fails.
bool metARelease(const qzreset::Query &q, const Answer &answer) {
    return answer == qzreset::released(q.first) || (q.later && answer == qzreset::released(*q.later));
}

class OwnResetWindow : public ::testing::Test {
protected:
    void SetUp() override {
        qzmp::linux_::detail::installHost({plain.fs, kernel, plain.programs});
        reset.open();
    }
    void TearDown() override {
        reset.close();
        qzmp::linux_::detail::installHost(plain);
    }

    // Resets GPU `target` on a thread of its own, held at point `hold`
    // (kNoPoint: nowhere); with `ask` called on this thread while it is held.
    // Returns the number of points the reset passed.
    unsigned resetHeldAt(unsigned target, unsigned hold, const std::function<void()> &ask) {
        HoldOwnReset::State &s = kernel->state;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.hold = hold;
            s.passed = 0;
            s.held = s.asked = s.done = false;
        }
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        std::thread resetting([&] {
            HoldOwnReset::tResetting = true;
            code = qzmlDeviceReset(reset.gpus[target].device);
            HoldOwnReset::tResetting = false;
            std::lock_guard<std::mutex> lock(s.mutex);
            s.done = true;
            s.changed.notify_all();
        });
        bool held = false;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.changed.wait(lock, [&] { return s.held || s.done; });
            held = s.held;
        }
        if (held) ask();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.asked = true;
            s.changed.notify_all();
        }
        resetting.join();
        EXPECT_EQ(code, QZML_SUCCESS) << "reset of GPU " << target;
        EXPECT_TRUE(hold == kNoPoint || held) << "the reset of GPU " << target << " did not reach point " << hold;
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.passed;
    }

    qzdemo::SimulatedNode node{kOwnResetGpus};
    const qzmp::linux_::detail::HostParts plain = qzmp::linux_::detail::currentHost();
    const std::shared_ptr<HoldKernel> kernel = std::make_shared<HoldKernel>(plain.kernel);
    qzreset::ResetNode reset{kOwnResetCalls, kOwnResetGpus};
};

// Every query of the GPU being reset, asked at every point of its reset: the
// answer alone, or, for the video queries only, 2 with what a failed query
// leaves.
TEST_F(OwnResetWindow, TheGpuBeingResetKeepsItsAccessAtEveryStep) {
    for (unsigned target = 0; target < kOwnResetGpus; ++target) {
        SCOPED_TRACE("reset of GPU " + std::to_string(target));
        const unsigned points = resetHeldAt(target, kNoPoint, [] {});
        ASSERT_GT(points, 2u);
        std::vector<std::string> breaches;
        unsigned released = 0;  // answers of 2 that the rule allows
        for (unsigned point = 0; point < points; ++point) {
            resetHeldAt(target, point, [&] {
                for (size_t q = 0; q < std::size(kQueries); ++q) {
                    const Answer answer = reset.ask(kQueries[q], target);
                    if (answer == reset.baseline[target][q]) continue;
                    if (mayMeetARelease(kQueries[q]) && metARelease(kQueries[q], answer)) {
                        ++released;
                        continue;
                    }
                    if (breaches.size() < 20)
                        breaches.push_back(std::string(kQueries[q].name) + " answered " + std::to_string(answer.code) +
                                           " at point " + std::to_string(point) + " of " + std::to_string(points));
                }
            });
        }
        EXPECT_EQ(breaches, std::vector<std::string>{});
        // The holds met the release: the other GPU of the topology level is
        // released, and the render context is closed at the reset itself.
        EXPECT_GE(released, 1u);
        RecordProperty("points of GPU " + std::to_string(target), std::to_string(points));
        reset.expectAnswersAsAlone();
    }
}

}  // namespace
