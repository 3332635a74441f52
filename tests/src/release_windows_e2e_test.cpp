// Every 2 has a release behind it.  Threads query the GPUs of a simulated
// node while others reset random GPUs, some of those resets running out of
// memory while they open the others again, and change the MPC mode of the
// GPUs that have the feature.  A reset or an MPC change of one GPU releases
// every other GPU for as long as it runs; an answer of 2 is sound only when
// such a call of another GPU overlapped the query.  A re-opening that ran out
// of memory is made by the next command, and a command that meets it must not
// answer 2: no release is in flight then.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/linux/host.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/wrapped_kernel.h"

namespace {

constexpr unsigned kSoakGpus = 4;

// What the calling thread asks of its next opens: a reset thread arms one
// open to run out of memory; a query thread's open (only a command's
// re-opening opens a node) takes its time, so that the others meet it.
thread_local bool tFailNextOpen = false;
thread_local bool tSlowOpens = false;

struct FailOrSlowOpens {
    struct State {};
    static constexpr unsigned kSlowTurns = 20000;
    FailOrSlowOpens(State &, qzsim::KernelCall call) {
        if (call != qzsim::KernelCall::Open) return;
        if (tFailNextOpen) {
            tFailNextOpen = false;
            throw std::bad_alloc();
        }
        if (tSlowOpens)
            for (unsigned turn = 0; turn < kSlowTurns; ++turn) std::this_thread::yield();
    }
};

// The calls in flight that release the other GPUs, per GPU.
struct Releasers {
    std::atomic<unsigned> active{0};
    std::atomic<unsigned long> started{0};
};

class ReleaseWindows : public ::testing::Test {
protected:
    void SetUp() override {
        qzmp::linux_::detail::installHost({plain.fs, kernel, plain.programs});
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        for (unsigned i = 0; i < kSoakGpus; ++i) {
            ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, i, &device[i]), QZML_SUCCESS);
            ASSERT_EQ(qzmlDeviceInitGpu(device[i], &gpu[i]), QZML_SUCCESS);
            ASSERT_EQ(qzmlDeviceInitMemory(device[i], &memory[i]), QZML_SUCCESS);
            for (unsigned q = 0; q < kQueries; ++q) baseline[i][q] = ask(i, q);
        }
    }
    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
        qzmp::linux_::detail::installHost(plain);
    }

    struct Answer {
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        unsigned value = 0xA5A5A5A5u;
        bool operator==(const Answer &) const = default;
    };
    static constexpr unsigned kQueries = 5;
    Answer ask(unsigned g, unsigned q) const {
        Answer a;
        switch (q) {
        case 0: a.code = qzmlDeviceCountFan(device[g], &a.value); break;
        case 1: a.code = qzmlGpuGetClock(gpu[g], &a.value); break;
        case 2: a.code = qzmlGpuGetMaxClock(gpu[g], &a.value); break;
        case 3: a.code = qzmlGpuGetTemperature(gpu[g], &a.value); break;
        default: a.code = qzmlMemoryGetUtilization(memory[g], &a.value); break;
        }
        return a;
    }

    // A window around one call on GPU `g`: whether a releasing call of
    // another GPU overlapped it.
    class Window {
    public:
        Window(Releasers (&flight)[kSoakGpus], unsigned g) : flight_(flight), g_(g) {
            for (unsigned j = 0; j < kSoakGpus; ++j) {
                if (j == g_) continue;
                started_[j] = flight_[j].started.load();
                overlapped_ = overlapped_ || flight_[j].active.load() != 0;
            }
        }
        bool overlapped() {
            for (unsigned j = 0; j < kSoakGpus; ++j)
                if (j != g_ && (flight_[j].started.load() != started_[j] || flight_[j].active.load() != 0))
                    overlapped_ = true;
            return overlapped_;
        }

    private:
        Releasers (&flight_)[kSoakGpus];
        const unsigned g_;
        unsigned long started_[kSoakGpus] = {};
        bool overlapped_ = false;
    };

    // Runs a releasing call of GPU `g` with its window marked.
    template <typename Call>
    QzmlReturn releasing(unsigned g, Call call) {
        ++flight[g].active;
        ++flight[g].started;
        const QzmlReturn code = call();
        --flight[g].active;
        return code;
    }

    void note(const std::string &why) {
        std::lock_guard<std::mutex> lock(mutex);
        if (breaches.size() < 20) breaches.push_back(why);
    }

    qzdemo::SimulatedNode node{kSoakGpus};
    const qzmp::linux_::detail::HostParts plain = qzmp::linux_::detail::currentHost();
    const std::shared_ptr<qzsim::WrappedKernel<FailOrSlowOpens>> kernel =
        std::make_shared<qzsim::WrappedKernel<FailOrSlowOpens>>(plain.kernel);
    QzmlLibrary *library = nullptr;
    QzmlDevice *device[kSoakGpus] = {};
    QzmlGpu *gpu[kSoakGpus] = {};
    QzmlMemory *memory[kSoakGpus] = {};
    Answer baseline[kSoakGpus][kQueries];
    Releasers flight[kSoakGpus];
    std::mutex mutex;
    std::vector<std::string> breaches;
};

TEST_F(ReleaseWindows, EveryAnswerOf2MeetsAReleaseOfAnotherGpu) {
    constexpr unsigned kQueryThreads = 4;
    constexpr unsigned kResets = 24;
    constexpr unsigned kMpcChanges = 12;
    std::atomic<unsigned> writersLeft{2};
    std::atomic<unsigned long> released{0};

    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kQueryThreads; ++t) {
        threads.emplace_back([&, t] {
            tSlowOpens = true;
            unsigned long n = t;
            for (unsigned long k = 0; k < kSoakGpus * kQueries || writersLeft.load() > 0; ++k, n += 3) {
                const unsigned g = static_cast<unsigned>(n % kSoakGpus);
                const unsigned q = static_cast<unsigned>((n / kSoakGpus) % kQueries);
                Window window(flight, g);
                const Answer answer = ask(g, q);
                if (answer == baseline[g][q]) continue;
                if (answer.code == QZML_ERROR_DRIVER_ACCESS && window.overlapped()) {
                    ++released;
                    continue;
                }
                note("query " + std::to_string(q) + " on GPU " + std::to_string(g) + " answered " +
                     std::to_string(answer.code) + (window.overlapped() ? "" : " with no release in flight"));
            }
        });
    }
    // One reset in three runs out of memory while it opens the others again.
    threads.emplace_back([&] {
        for (unsigned k = 0; k < kResets; ++k) {
            const unsigned g = (k + k / kSoakGpus) % kSoakGpus;
            const bool failing = k % 3 == 2;
            Window window(flight, g);
            tFailNextOpen = failing;
            const QzmlReturn code = releasing(g, [&] { return qzmlDeviceReset(device[g]); });
            tFailNextOpen = false;
            const bool sound = code == QZML_SUCCESS || (failing && code == QZML_ERROR_INSUFFICIENT_MEMORY) ||
                               (code == QZML_ERROR_DRIVER_ACCESS && window.overlapped());
            if (!sound) note("reset of GPU " + std::to_string(g) + " answered " + std::to_string(code));
        }
        --writersLeft;
    });
    // GPUs 0 and 2 have the MPC feature; the driver does not offer the
    // change (4), but the others are released while it is asked.
    threads.emplace_back([&] {
        for (unsigned k = 0; k < kMpcChanges; ++k) {
            const unsigned g = 2 * (k % 2);
            Window window(flight, g);
            const QzmlReturn code = releasing(g, [&] { return qzmlDeviceSetMpcMode(device[g], k % 2); });
            if (code != QZML_ERROR_NOT_SUPPORTED && !(code == QZML_ERROR_DRIVER_ACCESS && window.overlapped()))
                note("MPC change of GPU " + std::to_string(g) + " answered " + std::to_string(code));
        }
        --writersLeft;
    });
    for (auto &thread : threads) thread.join();

    EXPECT_EQ(breaches, std::vector<std::string>{});
    RecordProperty("released", std::to_string(released.load()));
    // Nothing is released any more: every GPU answers as before.
    for (unsigned g = 0; g < kSoakGpus; ++g)
        for (unsigned q = 0; q < kQueries; ++q) EXPECT_EQ(ask(g, q), baseline[g][q]) << q << " on GPU " << g;
}

}  // namespace
