// Changes of several GPUs at once.  A reset or an MPC change of one GPU
// releases the kernel access of every other GPU; a GPU stays released while
// any change of another GPU holds it, and opens again when the last of them
// has returned (an accepted MPC change leaves what it released closed, until
// a reset of another GPU opens it again).  A change whose own GPU another
// change holds released answers 2.
//
// One change is held at its driver call, through the kernel I/O below the
// library, on a thread of its own; meanwhile the other changes, of other
// GPUs, run whole on this thread one after the other, and every GPU's queries
// are asked before and after each.  No timing: the held change waits for a
// handshake, and a change here that waited for the held one would never end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/linux/host.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/command_codes.h"
#include "sim/misc/misc_node.h"
#include "sim/wrapped_kernel.h"
#include "tests/support/reset_scenarios.h"

namespace {

using qzreset::Answer;

constexpr unsigned kOverlapGpus = 4;
// The GPUs of the simulated node with the MPC feature.
constexpr unsigned kOverlapMpcGpus[] = {0, 2};
constexpr uint32_t kSwitchBusy = 9;

const qzreset::Calls kOverlapCalls = qzreset::linkedCalls();

// Queries that ask each GPU's driver.
const char *const kOverlapAsked[] = {"qzmlGpuGetTemperature", "qzmlDeviceGetPowerUsage", "qzmlDeviceGetPciInfo"};

// Holds the thread marked tHold once the node has answered its change (a
// reset, an MPC switch), until the test lets it go; every other thread, and
// every other call, passes untouched.
struct HoldAtDriver {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool go = false;
        bool done = false;
    };
    static inline thread_local bool tHold = false;
    static inline thread_local bool tAnswered = false;

    // Called by the node's handler of the change's command.
    static void answered() {
        if (tHold) tAnswered = true;
    }
    HoldAtDriver(State &s, qzsim::KernelCall) : state(s) {}
    ~HoldAtDriver() {
        if (!tAnswered) return;
        tAnswered = tHold = false;
        std::unique_lock<std::mutex> lock(state.mutex);
        state.held = true;
        state.changed.notify_all();
        state.changed.wait(lock, [&] { return state.go; });
    }
    State &state;
};
using DriverHoldKernel = qzsim::WrappedKernel<HoldAtDriver>;

enum class ChangeKind { Reset, MpcAccepted, MpcRefused };
struct OverlapChange {
    ChangeKind kind;
    unsigned gpu;
    QzmlReturn answers;
};
std::string describeChange(const OverlapChange &c) {
    const char *what = c.kind == ChangeKind::Reset         ? "reset"
                       : c.kind == ChangeKind::MpcAccepted ? "accepted MPC change"
                                                           : "refused MPC change";
    return std::string(what) + " of GPU " + std::to_string(c.gpu);
}

struct OverlapRow {
    const char *name;
    OverlapChange held;
    std::vector<OverlapChange> whole;  // run while `held` is at the driver
};

void PrintTo(const OverlapRow &row, std::ostream *os) { *os << row.name; }

// clang-format off
const OverlapRow kOverlapRows[] = {
    {"reset x reset", {ChangeKind::Reset, 1, QZML_SUCCESS}, {{ChangeKind::Reset, 3, QZML_ERROR_DRIVER_ACCESS}}},
    // GPU 3's reset ends while GPU 1's is held, and GPU 2's after it.
    {"reset x resets whose own access is released", {ChangeKind::Reset, 1, QZML_SUCCESS},
     {{ChangeKind::Reset, 3, QZML_ERROR_DRIVER_ACCESS}, {ChangeKind::Reset, 2, QZML_ERROR_DRIVER_ACCESS}}},
    {"reset x refused MPC change", {ChangeKind::Reset, 3, QZML_SUCCESS}, {{ChangeKind::MpcRefused, 2, QZML_ERROR_DRIVER_ACCESS}}},
    {"refused MPC change x reset", {ChangeKind::MpcRefused, 0, QZML_ERROR_IN_USE},
     {{ChangeKind::Reset, 1, QZML_ERROR_DRIVER_ACCESS}, {ChangeKind::Reset, 3, QZML_ERROR_DRIVER_ACCESS}}},
    // Released itself, the change that the driver would accept fails.
    {"reset x MPC change", {ChangeKind::Reset, 1, QZML_SUCCESS}, {{ChangeKind::MpcAccepted, 0, QZML_ERROR_DRIVER_ACCESS}}},
    {"accepted MPC change x reset", {ChangeKind::MpcAccepted, 0, QZML_SUCCESS}, {{ChangeKind::Reset, 1, QZML_ERROR_DRIVER_ACCESS}}},
    {"accepted MPC change x MPC change", {ChangeKind::MpcAccepted, 2, QZML_SUCCESS},
     {{ChangeKind::MpcAccepted, 0, QZML_ERROR_DRIVER_ACCESS}, {ChangeKind::Reset, 1, QZML_ERROR_DRIVER_ACCESS}}},
    {"refused MPC change x MPC change", {ChangeKind::MpcRefused, 0, QZML_ERROR_IN_USE},
     {{ChangeKind::MpcRefused, 2, QZML_ERROR_DRIVER_ACCESS}, {ChangeKind::MpcAccepted, 2, QZML_ERROR_DRIVER_ACCESS}}},
};
// clang-format on

class OverlappingChanges : public ::testing::TestWithParam<OverlapRow> {
protected:
    void SetUp() override {
        for (unsigned g = 0; g < kOverlapGpus; ++g)
            node.kernel().gpu(g).handle(qzsim::intf::kResetDevice, 1, [](qzsim::Bytes &) -> uint32_t {
                HoldAtDriver::answered();
                return 0;
            });
        for (unsigned g : kOverlapMpcGpus)
            node.kernel()
                .gpu(g)
                .offer(qzsim::intf::kSetMpcSwitch, 1, 1)
                .handle(qzsim::intf::kSetMpcSwitch, 1, [this, g](qzsim::Bytes &) -> uint32_t {
                    HoldAtDriver::answered();
                    return switchStatus[g].load();
                });
        qzmp::linux_::detail::installHost({plain.fs, kernel, plain.programs});
        reset.open();
    }
    void TearDown() override {
        reset.close();
        qzmp::linux_::detail::installHost(plain);
    }

    QzmlReturn run(const OverlapChange &c) {
        QzmlDevice *device = reset.gpus[c.gpu].device;
        if (c.kind == ChangeKind::Reset) return qzmlDeviceReset(device);
        switchStatus[c.gpu] = c.kind == ChangeKind::MpcAccepted ? 0 : kSwitchBusy;
        return qzmlDeviceSetMpcMode(device, QZML_MPC_MODE_ON);
    }

    // Every GPU's queries: 2 with what a failed query leaves on the GPUs in
    // `released`, else the answer alone.
    void expectReleased(const std::vector<unsigned> &released, const std::string &when) {
        for (unsigned g = 0; g < kOverlapGpus; ++g) {
            const bool closed = std::find(released.begin(), released.end(), g) != released.end();
            for (const char *name : kOverlapAsked) {
                const size_t q = qzreset::queryIndex(name);
                const Answer expected = closed ? qzreset::released(qzreset::kQueries[q].first) : reset.baseline[g][q];
                const Answer answer = reset.ask(qzreset::kQueries[q], g);
                EXPECT_TRUE(answer == expected) << name << " on GPU " << g << " answered " << answer.code
                                                << (answer.code == expected.code ? " with other outputs" : "")
                                                << " instead of " << expected.code << " " << when;
            }
        }
    }
    static std::vector<unsigned> allBut(unsigned gpu) {
        std::vector<unsigned> others;
        for (unsigned g = 0; g < kOverlapGpus; ++g)
            if (g != gpu) others.push_back(g);
        return others;
    }

    qzdemo::SimulatedNode node{kOverlapGpus};
    const qzmp::linux_::detail::HostParts plain = qzmp::linux_::detail::currentHost();
    const std::shared_ptr<DriverHoldKernel> kernel = std::make_shared<DriverHoldKernel>(plain.kernel);
    qzreset::ResetNode reset{kOverlapCalls, kOverlapGpus};
    std::array<std::atomic<uint32_t>, kOverlapGpus> switchStatus{};
};

TEST_P(OverlappingChanges, OthersStayReleasedWhileAnyChangeHoldsThem) {
    const OverlapRow &row = GetParam();
    HoldAtDriver::State &s = kernel->state;
    const std::string heldName = describeChange(row.held);

    QzmlReturn heldCode = QZML_ERROR_UNKNOWN;
    std::thread holding([&] {
        HoldAtDriver::tHold = true;
        heldCode = run(row.held);
        HoldAtDriver::tHold = false;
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
    EXPECT_TRUE(held) << heldName << " did not reach the driver";
    if (held) {
        expectReleased(allBut(row.held.gpu), "while the " + heldName + " is held");
        for (const OverlapChange &c : row.whole) {
            const std::string name = describeChange(c);
            EXPECT_EQ(run(c), c.answers) << name << " while the " << heldName << " is held";
            expectReleased(allBut(row.held.gpu), "after the " + name + ", while the " + heldName + " is held");
        }
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.go = true;
        s.changed.notify_all();
    }
    holding.join();
    EXPECT_EQ(heldCode, row.held.answers) << heldName;

    if (row.held.kind == ChangeKind::MpcAccepted) {
        // What the accepted change released stays so, until a reset of
        // another GPU opens it again.
        expectReleased(allBut(row.held.gpu), "after the " + heldName);
        EXPECT_EQ(qzmlDeviceReset(reset.gpus[row.held.gpu].device), QZML_SUCCESS);
    }
    expectReleased({}, "after every change returned");
}

INSTANTIATE_TEST_SUITE_P(HeldAtTheDriver, OverlappingChanges, ::testing::ValuesIn(kOverlapRows),
                         [](const ::testing::TestParamInfo<OverlapRow> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
