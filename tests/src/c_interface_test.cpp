// The list of the exported C functions (src/qzml_functions.def) and the guard
// that every exported definition runs its body in: 171 rows of distinct
// names, each with the header's own signature, noexcept (all but the
// cancellation point, qzmlEventSetWait); an exception thrown
// inside a call, from code below the library, answers 999 with an error line
// and leaves the library answering as before; one thrown by the caller's log
// callback costs its line only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/linux/host.h"
#include "sdk/log.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/wrapped_kernel.h"
#include "src/c_guard.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_support.h"

namespace {

// Each row has the signature of the header's declaration, noexcept but for
// the one cancellation point: the function pointer type of the row,
// parameters and all, is that of the declared function.
#define QZML_FUNCTION(RET, NAME, PARAMS, ARGS) \
    static_assert(std::is_same_v<decltype(&::NAME), RET(*) PARAMS noexcept(!qzml::isCancellationPoint(#NAME))>, \
                  #NAME ": the row's signature, noexcept but at a cancellation point");
#include "src/qzml_functions.def"
#undef QZML_FUNCTION

#define QZML_FUNCTION(RET, NAME, PARAMS, ARGS) +(qzml::isCancellationPoint(#NAME) ? 1 : 0)
static_assert(0
#include "src/qzml_functions.def"
                      == 1 &&
                  qzml::isCancellationPoint("qzmlEventSetWait"),
              "qzmlEventSetWait is the one cancellation point");
#undef QZML_FUNCTION

#define QZML_FUNCTION(RET, NAME, PARAMS, ARGS) #NAME,
const char *const kNames[] = {
#include "src/qzml_functions.def"
};
#undef QZML_FUNCTION

TEST(CInterfaceList, HasTheHeaders171FunctionsOnceEach) {
    EXPECT_EQ(sizeof kNames / sizeof kNames[0], 171u);
    std::set<std::string> names;
    for (const char *name : kNames) {
        EXPECT_TRUE(names.insert(name).second) << name << " is listed twice";
        EXPECT_EQ(std::strncmp(name, "qzml", 4), 0) << name;
    }
}

// Kernel I/O that throws, once, at its next ioctl on the thread that armed
// it, as code below the library that no layer of it catches.
struct ThrowAtIoctl {
    struct State {
        std::atomic<bool> armed{false};
        std::thread::id thread;
        void arm() {
            thread = std::this_thread::get_id();
            armed = true;
        }
    };
    ThrowAtIoctl(State &state, qzsim::KernelCall call) {
        if (call != qzsim::KernelCall::Ioctl || std::this_thread::get_id() != state.thread) return;
        if (state.armed.exchange(false)) throw std::runtime_error("the kernel's answer was lost");
    }
};
using ThrowingKernel = qzsim::WrappedKernel<ThrowAtIoctl>;

// One simulated GPU, its kernel I/O able to throw, and a live library with
// its GPU and memory handles.
class CInterfaceGuard : public ::testing::Test {
protected:
    void SetUp() override {
        qzmp::linux_::detail::installHost({plain.fs, kernel, plain.programs});
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &device), QZML_SUCCESS);
        ASSERT_EQ(qzmlDeviceInitGpu(device, &gpu), QZML_SUCCESS);
        ASSERT_EQ(qzmlDeviceInitMemory(device, &memory), QZML_SUCCESS);
    }
    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
        qzmp::linux_::detail::installHost(plain);
        qztest::resetLogger();
    }

    qzdemo::SimulatedNode node{1};
    const qzmp::linux_::detail::HostParts plain = qzmp::linux_::detail::currentHost();
    const std::shared_ptr<ThrowingKernel> kernel = std::make_shared<ThrowingKernel>(plain.kernel);
    QzmlLibrary *library = nullptr;
    QzmlDevice *device = nullptr;
    QzmlGpu *gpu = nullptr;
    QzmlMemory *memory = nullptr;
};

TEST_F(CInterfaceGuard, AnExceptionFromBelowAnswers999WithAnErrorLineAndTheCallAnswersAgain) {
    unsigned before = 0;
    ASSERT_EQ(qzmlGpuGetTemperature(gpu, &before), QZML_SUCCESS);

    qztest::LogCapture log(qzsdk::LOG_ERROR);
    kernel->state.arm();
    unsigned during = 0;
    EXPECT_EQ(qzmlGpuGetTemperature(gpu, &during), QZML_ERROR_UNKNOWN);
    EXPECT_FALSE(kernel->state.armed) << "the call reached no ioctl";
    const std::vector<std::string> lines = log.take('E');
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "E qzmlGpuGetTemperature >> failed on an exception:  the kernel's answer was lost ");

    unsigned after = 0;
    EXPECT_EQ(qzmlGpuGetTemperature(gpu, &after), QZML_SUCCESS);
    EXPECT_EQ(after, before);
    unsigned count = 0;
    EXPECT_EQ(qzmlLibraryCountDevice(library, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 1u);
}

// A caller's log callback that throws at the first line it is given, and keeps
// every line.
struct ThrowingCallback {
    static inline bool armed = false;
    static std::vector<std::string> &lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void take(const char *line, uint32_t length) {
        lines().emplace_back(line, length);
        if (armed) {
            armed = false;
            throw std::runtime_error("the caller's callback failed");
        }
    }
};

QzmlLogConfiguration callbackAtError() {
    QzmlLogConfiguration c;
    std::memset(&c, 0, sizeof c);
    c.callbackLevel = QZML_LOG_LEVEL_ERROR;
    c.callback = &ThrowingCallback::take;
    return c;
}

// The simulated GPU keeps no guest memory: the query answers 4 and logs an
// error line.  A line reaches the callback from its record's destructor,
// which lets nothing out: a callback that throws at it loses that line, and
// the call answers as it does with a harmless callback, as does the next.
TEST_F(CInterfaceGuard, ALogCallbackThatThrowsLosesItsLineAndTheCallsAnswerAsUsual) {
    const QzmlLogConfiguration c = callbackAtError();
    ASSERT_EQ(qzmlLogSetConfiguration(&c), QZML_SUCCESS);
    unsigned long long total = 0;
    ASSERT_EQ(qzmlMemoryGetGuestTotal(memory, &total), QZML_ERROR_NOT_SUPPORTED);
    const std::vector<std::string> harmless = ThrowingCallback::lines();
    ASSERT_FALSE(harmless.empty());

    ThrowingCallback::lines().clear();
    ThrowingCallback::armed = true;
    EXPECT_EQ(qzmlMemoryGetGuestTotal(memory, &total), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(ThrowingCallback::armed) << "the callback was never called";
    EXPECT_EQ(ThrowingCallback::lines().size(), harmless.size());

    ThrowingCallback::lines().clear();
    EXPECT_EQ(qzmlMemoryGetGuestTotal(memory, &total), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(ThrowingCallback::lines().size(), harmless.size());
    unsigned count = 0;
    EXPECT_EQ(qzmlLibraryCountDevice(library, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 1u);
}

}  // namespace
