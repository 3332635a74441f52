// The list of the exported C functions (src/qzml_functions.def) and the guard
// that every exported definition runs its body in: libqzml.so lets out the
// 171 rows of the list and no other qzml function (the rows' signatures are
// checked against the header in tests/include/header_test.cpp); an exception thrown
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
#include <vector>

#include "include/qzml.h"
#include "platform/cml/linux/host.h"
#include "sdk/log.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/wrapped_kernel.h"
#include "tests/support/elf_exports.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_support.h"

namespace {

// The qzml functions that libqzml.so lets out are the rows of the list, the
// header's 171, each once; whatever else leaves is let out by another global
// pattern of its version script.
#define QZML_FUNCTION(RET, NAME, PARAMS, ARGS) #NAME,
const std::vector<std::string> kListedFunctions = {
#include "src/qzml_functions.def"
};
#undef QZML_FUNCTION

TEST(CInterfaceExports, TheLibraryLetsOutTheListsFunctionsAndWhatElseItsScriptLetsOut) {
    const std::set<std::string> rows(kListedFunctions.begin(), kListedFunctions.end());
    EXPECT_EQ(rows.size(), 171u);
    const qztest::VersionScript script = qztest::VersionScript::read(QZ_LIBRARY_MAP);
    std::set<std::string> functions;
    for (const std::string &symbol : qztest::definedDynamicSymbols(QZ_LIBRARY)) {
        if (symbol.rfind("qzml", 0) == 0) {
            EXPECT_TRUE(functions.insert(symbol).second) << symbol << " leaves twice";
            EXPECT_EQ(rows.count(symbol), 1u) << symbol << " leaves, but is no row of the list";
        } else {
            const auto pattern = script.letsOut(symbol);
            EXPECT_TRUE(pattern && *pattern != "qzml*") << symbol << " leaves, let out by no other pattern";
        }
    }
    for (const std::string &row : rows) EXPECT_EQ(functions.count(row), 1u) << row << " does not leave the library";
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
    ThrowingCallback::lines().clear();  // nothing of an earlier run of the test in this process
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
