// Thread cancellation.  qzmlEventSetWait is the one cancellation point of the
// C interface: a thread cancelled in its wait is cancelled there (its cleanup
// handlers run), and the set, its files and the library stay usable by the
// other threads.  Every other call holds cancellation off: a thread that
// makes it with a cancellation pending gets the call's usual answer, and the
// cancellation acts at the thread's next cancellation point.  The calls run
// on the rich node of the allocation sweep (richnode::RichNode: a running
// monitor, links, an MPC parent and its instances, a vGPU, render nodes), so
// most of them take their success path, and the last shut-down meets a
// monitor, a stopped one and open event sets.  An executable of its own: on a
// library that lets a cancellation start inside a noexcept call, the process
// ends.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "sim/libqzml_sim/sim_node.h"
#include "tests/src/alloc/rich_node.h"
#include "tests/src/c_call_table.h"
#include "tests/src/event_fakes.h"

namespace {

using namespace ccall;

// A library with live handles of every kind, an event set with the GPU's
// events registered, and a sample, on the one-GPU node.
void openProbe(Probe &p) {
    p = Probe();
    ASSERT_EQ(qzmlLibraryInit(&p.library), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInitSystem(p.library, &p.system), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(p.library, 0, &p.device), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceInitGpu(p.device, &p.gpu), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceInitMemory(p.device, &p.memory), QZML_SUCCESS);
    ASSERT_EQ(qzmlEventSetCreate(p.library, &p.set), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceRegisterEvents(p.device, QZML_EVENT_TYPE_XID, p.set), QZML_SUCCESS);
    ASSERT_EQ(qzmlPfmSampleAlloc(&p.sample), QZML_SUCCESS);
}

void closeProbe(Probe &p) {
    if (p.sample != nullptr) qzmlPfmSampleFree(p.sample);
    if (p.set != nullptr) qzmlEventSetFree(p.library, p.set);
    if (p.library != nullptr) qzmlLibraryShutDown(p.library);
    p = Probe();
}

// One call on a thread of its own that has a cancellation pending when it
// makes the call.
struct PendingCancelCall {
    std::function<QzmlReturn()> call;
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    bool returned = false;
    bool passedTestCancel = false;

    static void *run(void *arg) {
        auto *self = static_cast<PendingCancelCall *>(arg);
        pthread_cancel(pthread_self());  // deferred: pending until a cancellation point
        self->code = self->call();
        self->returned = true;
        pthread_testcancel();
        self->passedTestCancel = true;
        return nullptr;
    }
};

// The rows of the table, and the calls that take no handle of its kinds: the
// start-up itself, which reads most files.
// clang-format off
const Row kMoreRows[] = {
    {"qzmlLibraryInit, qzmlLibraryShutDown", Kind::Library, [](Probe &) {
         QzmlLibrary *library = nullptr;
         const QzmlReturn code = qzmlLibraryInit(&library);
         if (code != QZML_SUCCESS) return code;
         return qzmlLibraryShutDown(library);
     }},
};
// clang-format on

std::vector<const Row *> allRows() {
    std::vector<const Row *> rows;
    for (const Row &row : kRows) rows.push_back(&row);
    for (const Row &row : kMoreRows) rows.push_back(&row);
    return rows;
}

std::string rowTestName(const ::testing::TestParamInfo<size_t> &info) {
    std::string name = std::to_string(info.param) + "_" + allRows()[info.param]->name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Every log line also goes to a file, so the logger's writes are reached too.
class LoggedToFile : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/qzml_cancel_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        logDir = dir;
        QzmlLogConfiguration config{};
        ASSERT_EQ(qzmlLogGetConfiguration(&config), QZML_SUCCESS);
        saved = config;
        const std::string path = logDir + "/qzml.log";
        std::memset(config.filePath, 0, sizeof config.filePath);
        std::memcpy(config.filePath, path.data(), path.size());
        config.fileLevel = QZML_LOG_LEVEL_INFO;
        config.maxLines = 1000;
        ASSERT_EQ(qzmlLogSetConfiguration(&config), QZML_SUCCESS);
    }
    void TearDown() override {
        EXPECT_EQ(qzmlLogSetConfiguration(&saved), QZML_SUCCESS);
        std::remove((logDir + "/qzml.log").c_str());
        rmdir(logDir.c_str());
    }

    std::string logDir;
    QzmlLogConfiguration saved{};
};

// One simulated GPU.
class Cancellation : public LoggedToFile {
protected:
    qzdemo::SimulatedNode node{1};
};

// The rich node: the library is opened on the row's device
// (richnode::setupOf), with the JD1's monitor running for most rows.  A call
// that changes the node (a measurement stopped, a configuration set) is
// called the second time on a node built afresh (renew).
class PendingCancellation : public LoggedToFile, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoggedToFile::SetUp());
        node.emplace();
    }
    void renew() {
        node.reset();
        node.emplace();
    }

    std::optional<richnode::RichNode> node;
};

// Runs `call` on a thread of its own that has a cancellation pending when it
// makes the call: what it answered, and whether the thread then ended
// cancelled at its own pthread_testcancel.
void callWithCancelPending(PendingCancelCall &call, QzmlReturn expected) {
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &PendingCancelCall::run, &call), 0);
    void *result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_TRUE(call.returned);
    EXPECT_EQ(call.code, expected);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_FALSE(call.passedTestCancel);
}

// The row's usual answer on a fresh library, then the same call on a fresh
// library from a thread with a cancellation pending: the same code, and the
// thread ends cancelled at its own pthread_testcancel.
TEST_P(PendingCancellation, TheCallAnswersAsUsualAndTheThreadIsCancelledAfterIt) {
    const Row &row = *allRows()[GetParam()];
    const richnode::RowSetup setup = richnode::setupOf(row.name);
    Probe usual;
    ASSERT_TRUE(richnode::open(usual, setup));
    usual.arm(handleOf(usual, row.kind));
    const QzmlReturn expected = row.call(usual);
    richnode::close(usual);

    renew();
    Probe p;
    ASSERT_TRUE(richnode::open(p, setup));
    p.arm(handleOf(p, row.kind));
    PendingCancelCall call{[&row, &p] { return row.call(p); }};
    callWithCancelPending(call, expected);
    richnode::close(p);
}

INSTANTIATE_TEST_SUITE_P(Rows, PendingCancellation, ::testing::Range(size_t{0}, allRows().size()), rowTestName);

// The last shut-down, from a thread with a cancellation pending, of a library
// that has met a monitor, an event set: what the library has running then.
struct ShutDownCase {
    const char *name;
    richnode::RowSetup setup;  // on the MPC parent; with the JD1's monitor running or not
    bool startAndStop;         // the JD1's monitor started and stopped before
};

// Every case has the probe's two event sets open, with the JD1's events registered.
const ShutDownCase kShutDownCases[] = {
    {"AfterAMonitorWasStartedAndStopped", {richnode::Target::Parent, false}, true},
    {"WithAMonitorRunning", {richnode::Target::Parent, true}, false},
    {"WithOpenEventSets", {richnode::Target::Parent, false}, false},
};

class LastShutDown : public PendingCancellation {};

// The library of the case, its sample freed: only the shut-down is left.
void openCase(Probe &p, const ShutDownCase &c) {
    ASSERT_TRUE(richnode::open(p, c.setup));
    if (c.startAndStop) {
        ASSERT_EQ(qzmlDeviceStartPfm(p.peer, 0), QZML_SUCCESS);
        ASSERT_EQ(qzmlDeviceStopPfm(p.peer), QZML_SUCCESS);
    }
    EXPECT_EQ(qzmlPfmSampleFree(p.sample), QZML_SUCCESS);
    p.sample = nullptr;
}

// The usual answer of the last shut-down, then the same shut-down from a
// thread with a cancellation pending: the same code, the thread ends
// cancelled at its own pthread_testcancel, and the next start-up finds the
// whole node.
TEST_P(LastShutDown, AnswersAsUsualAndTheThreadIsCancelledAfterIt) {
    const ShutDownCase &c = kShutDownCases[GetParam()];
    Probe usual;
    ASSERT_NO_FATAL_FAILURE(openCase(usual, c));
    const QzmlReturn expected = qzmlLibraryShutDown(usual.library);
    EXPECT_EQ(expected, QZML_SUCCESS);

    renew();
    Probe p;
    ASSERT_NO_FATAL_FAILURE(openCase(p, c));
    PendingCancelCall call{[&p] { return qzmlLibraryShutDown(p.library); }};
    callWithCancelPending(call, expected);

    QzmlLibrary *again = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&again), QZML_SUCCESS);
    unsigned count = 0;
    EXPECT_EQ(qzmlLibraryCountDevice(again, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(qzmlLibraryShutDown(again), QZML_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, LastShutDown, ::testing::Range(size_t{0}, std::size(kShutDownCases)),
                         [](const ::testing::TestParamInfo<size_t> &info) { return kShutDownCases[info.param].name; });

// A wait of an hour, cancelled: the thread ends cancelled at the wait, its
// cleanup handler ran, and the set answers the next waits as usual.
struct CancelledWait {
    QzmlEventSet *set = nullptr;
    QzmlEventData data{};
    bool cleanedUp = false;
    bool returned = false;

    static void cleanUp(void *arg) { static_cast<CancelledWait *>(arg)->cleanedUp = true; }
    static void *run(void *arg) {
        auto *self = static_cast<CancelledWait *>(arg);
        pthread_cleanup_push(&CancelledWait::cleanUp, self);
        std::memset(&self->data, 0xAB, sizeof self->data);
        qzmlEventSetWait(self->set, &self->data, 3'600'000);
        self->returned = true;
        pthread_cleanup_pop(0);
        return nullptr;
    }
};

TEST_F(Cancellation, AWaitIsCancelledAtItsPollAndTheSetStaysUsable) {
    Probe p;
    openProbe(p);
    CancelledWait wait;
    wait.set = p.set;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &CancelledWait::run, &wait), 0);
    // Whether it is already waiting or not yet there, the wait is where the
    // cancellation acts: nothing before it is a cancellation point.
    ASSERT_EQ(pthread_cancel(thread), 0);
    void *result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_TRUE(wait.cleanedUp);
    EXPECT_FALSE(wait.returned);
    EXPECT_EQ(wait.data.deviceIdx, 0xABABABABu) << "a cancelled wait writes nothing";

    // The set, its files and the library's locks are free for this thread.
    QzmlEventData data{};
    EXPECT_EQ(qzmlEventSetWait(p.set, &data, 0), QZML_ERROR_TIMEOUT);
    EXPECT_EQ(qzmlDeviceRegisterEvents(p.device, QZML_EVENT_TYPE_XID, p.set), QZML_SUCCESS);
    evtest::Message message;
    // Stamped an hour ahead: after the registration whatever the clock says.
    message.xid = evtest::xidRecord(static_cast<uint64_t>(std::time(nullptr)) + 3600, 0x5d);
    const std::string bytes = message.bytes();
    ASSERT_TRUE(node.reportEvent(0, bytes.data(), bytes.size()));
    EXPECT_EQ(qzmlEventSetWait(p.set, &data, 0), QZML_SUCCESS);
    EXPECT_EQ(data.deviceIdx, 0u);
    EXPECT_EQ(qzmlEventSetFree(p.library, p.set), QZML_SUCCESS);
    p.set = nullptr;
    unsigned count = 0;
    EXPECT_EQ(qzmlLibraryCountDevice(p.library, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 1u);
    closeProbe(p);
}

}  // namespace
