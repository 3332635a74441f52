// The firmware of an ended library's monitor, as a C++ agent meets it through the sim
// build: GPU 0's monitor runs while another thread's query holds GPU 0's device in its
// log callback across the last shut-down, and the stand-in for the driver's library
// refuses the jobs of that end (its submission, or the wait for it) for a while.  The
// next library's monitor of GPU 0 then starts and samples, before and after the held
// query returns with the old device, and the firmware runs its sampling alone.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "include/qzml.h"
#include "sim/libqzml_sim/sim_attach.h"

namespace {

// The stand-in for the driver's library that the sim build loads from its own directory,
// and its controls.
struct FakeDriver {
    void (*fail)(const char *call, int rc, int skip) = nullptr;  // rc 0 lifts the failure
    void (*failOnce)(const char *call, int rc, int skip) = nullptr;
    long (*count)(const char *what) = nullptr;

    FakeDriver() {
        Dl_info info{};
        char real[PATH_MAX];
        if (dladdr(reinterpret_cast<void *>(&qzsimAttach), &info) == 0 || info.dli_fname == nullptr ||
            realpath(info.dli_fname, real) == nullptr)
            return;
        std::string path = real;
        path = path.substr(0, path.rfind('/') + 1) + "libqzml_sim_drm.so";
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        *reinterpret_cast<void **>(&fail) = dlsym(handle, "simdrm_fail");
        *reinterpret_cast<void **>(&failOnce) = dlsym(handle, "simdrm_fail_once");
        *reinterpret_cast<void **>(&count) = dlsym(handle, "simdrm_count");
    }
    bool found() const { return fail != nullptr && failOnce != nullptr && count != nullptr; }

    // What the driver's library has handed out, and the firmware that samples.
    std::map<std::string, long> held() const {
        std::map<std::string, long> out;
        for (const char *what : {"bo", "cpu_map", "semaphore", "device", "job_context", "running"})
            out[what] = count(what);
        return out;
    }
};

constexpr const char *kSubmit = "qzgpu_job_submit_v3";
constexpr const char *kWait = "qzgpu_semaphore_wait";

// A query on a thread of its own that stops in the log callback at its first line until
// it is let go.  A wait gives up after a minute, which a library that answers never
// comes near: a call that waits for the held one fails the test in place of a hang.
class HeldQuery {
public:
    explicit HeldQuery(QzmlDevice *device) {
        held_ = this;
        thread_ = std::thread([this, device] {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                self_ = std::this_thread::get_id();
            }
            QzmlPciInfo pci;
            code_ = qzmlDeviceGetPciInfo(device, &pci);
        });
        std::unique_lock<std::mutex> lock(mutex_);
        logged_ = changed_.wait_for(lock, std::chrono::minutes(1), [this] { return inCallback_; });
    }
    ~HeldQuery() {
        if (thread_.joinable()) letGo();
        held_ = nullptr;
    }
    HeldQuery(const HeldQuery &) = delete;
    HeldQuery &operator=(const HeldQuery &) = delete;

    bool logged() const { return logged_; }
    // Lets the query return; its code.
    QzmlReturn letGo() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            letGo_ = true;
        }
        changed_.notify_all();
        thread_.join();
        return code_;
    }
    bool gaveUp() const { return gaveUp_; }

    static void callback(const char *, uint32_t) {
        HeldQuery *held = held_;
        if (held == nullptr) return;
        std::unique_lock<std::mutex> lock(held->mutex_);
        if (held->self_ != std::this_thread::get_id() || held->inCallback_) return;
        held->inCallback_ = true;
        held->changed_.notify_all();
        if (!held->changed_.wait_for(lock, std::chrono::minutes(1), [held] { return held->letGo_; }))
            held->gaveUp_ = true;
    }

private:
    static inline HeldQuery *held_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    std::thread::id self_;
    bool inCallback_ = false;
    bool letGo_ = false;
    bool gaveUp_ = false;
    bool logged_ = false;
    QzmlReturn code_ = QZML_ERROR_UNKNOWN;
};

// Two samples of the device and metric 5 (group 0) from them: what each answered.
std::string samplesAnswer(QzmlDevice *device) {
    QzmlPfmSample *samples[2] = {nullptr, nullptr};
    QzmlReturn codes[2] = {QZML_ERROR_UNKNOWN, QZML_ERROR_UNKNOWN};
    for (int i = 0; i < 2; ++i)
        if (qzmlPfmSampleAlloc(&samples[i]) == QZML_SUCCESS) codes[i] = qzmlPfmSampleGet(device, samples[i]);
    QzmlPfmMetrics metrics;
    std::memset(&metrics, 0, sizeof metrics);
    metrics.count = 1;
    metrics.sample1 = samples[0];
    metrics.sample2 = samples[1];
    metrics.entries[0].id = QZML_PFM_METRIC_ALU_ACTIVE;
    const QzmlReturn metric = qzmlPfmMetricsGet(&metrics);
    for (QzmlPfmSample *sample : samples)
        if (sample != nullptr) qzmlPfmSampleFree(sample);
    return "samples " + std::to_string(codes[0]) + " " + std::to_string(codes[1]) + ", metric " +
           std::to_string(metric) + " status " + std::to_string(metrics.entries[0].status);
}

constexpr const char *kAnswered = "samples 0 0, metric 0 status 0";

class EndedMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(driver.found()) << "the sim build's stand-in for the driver's library was not found";
        ASSERT_EQ(qzmlLogGetConfiguration(&before), QZML_SUCCESS);
        QzmlLogConfiguration log = before;
        log.callbackLevel = QZML_LOG_LEVEL_INFO;
        log.callback = HeldQuery::callback;
        ASSERT_EQ(qzmlLogSetConfiguration(&log), QZML_SUCCESS);
    }
    void TearDown() override { qzmlLogSetConfiguration(&before); }

    FakeDriver driver;
    QzmlLogConfiguration before{};
};

// How the driver's library treats the jobs of the end, and until when.
struct Refusal {
    const char *name;
    const char *call;      // null: nothing is refused
    bool once;             // the first such call only; else every one until lifted
    bool throughNewStart;  // still refused at the new library's first start
};

TEST_F(EndedMonitor, TheNextLibrarysMonitorSamplesAloneWhateverTheDriverDidWithTheEndsStop) {
    const Refusal refusals[] = {
        {"the end's stop refused once", kSubmit, true, false},
        {"every job refused until the new library has started", kSubmit, false, false},
        {"every job refused until after the new monitor's first start", kSubmit, false, true},
        {"the end's stop not seen to finish", kWait, true, false},
        {"nothing refused", nullptr, true, false},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(qzsimAttach(2), 0);
        const auto baseline = driver.held();
        QzmlLibrary *library = nullptr, *again = nullptr;
        QzmlDevice *old0 = nullptr, *new0 = nullptr;
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &old0), QZML_SUCCESS);
        ASSERT_EQ(qzmlDeviceStartPfm(old0, 0), QZML_SUCCESS);
        ASSERT_EQ(driver.count("running"), baseline.at("running") + 1);
        ASSERT_EQ(qzsimTakeAccess(0), 0);
        auto querying = std::make_unique<HeldQuery>(old0);
        ASSERT_TRUE(querying->logged()) << "the query logged nothing";
        ASSERT_EQ(qzsimGiveAccess(0), 0);

        if (r.call != nullptr) {
            if (r.once)
                driver.failOnce(r.call, r.call == kWait ? -62 : -5, 0);
            else
                driver.fail(r.call, -5, 0);
        }
        EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        EXPECT_EQ(qzmlLibraryInit(&again), QZML_SUCCESS);
        EXPECT_EQ(qzmlLibraryInitDeviceByIndex(again, 0, &new0), QZML_SUCCESS);
        if (r.throughNewStart) {
            // The ended library's sampling may still run: this start cannot begin one.
            EXPECT_EQ(qzmlDeviceStartPfm(new0, 0), QZML_ERROR_UNKNOWN);
        }
        if (r.call != nullptr && !r.once) driver.fail(r.call, 0, 0);
        EXPECT_EQ(qzmlDeviceStartPfm(new0, 0), QZML_SUCCESS);
        EXPECT_EQ(driver.count("running"), baseline.at("running") + 1) << "after the new start";
        EXPECT_EQ(samplesAnswer(new0), kAnswered) << "while the old device is held";

        EXPECT_EQ(querying->letGo(), QZML_ERROR_DRIVER_ACCESS);
        EXPECT_FALSE(querying->gaveUp()) << "a call waited for the query held in its callback";
        querying.reset();
        EXPECT_EQ(driver.count("running"), baseline.at("running") + 1) << "once the old device has gone";
        EXPECT_EQ(samplesAnswer(new0), kAnswered) << "once the old device has gone";
        EXPECT_EQ(qzmlDeviceStopPfm(new0), QZML_SUCCESS);
        EXPECT_EQ(qzmlLibraryShutDown(again), QZML_SUCCESS);
        // Nothing of either library is left with the driver, and no firmware samples.
        EXPECT_EQ(driver.held(), baseline);
        qzsimDetach();
        if (HasFailure()) break;
    }
}

}  // namespace
