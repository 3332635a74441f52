// The sim build of the library as the demo uses it: loaded with dlopen, a node
// of four GPUs attached, the table gathered through the exported C functions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/libqzml_sim/sim_attach.h"
#include "tests/support/elf_exports.h"
#include "tests/support/reset_scenarios.h"
#include "tools/demo/gpu_table.h"

namespace {

using Row = std::vector<std::string>;

// What the four GPUs of the node report.
const std::vector<Row> kFourGpus = {
    {"0", "QZV A30", "6b2f91d4-3a7c-4005-9d18-c25f33a70000", "00000000:3b:00.0", "47", "1500", "1800", "148", "37",
     "6656", "32768"},
    {"1", "QZV X200", "6b2f91d4-3a7c-4105-9d18-c25f34a70001", "00000000:3c:00.0", "58", "1650", "n/a", "231", "82",
     "21504", "49152"},
    {"2", "QZV W20", "6b2f91d4-3a7c-4205-9d18-c25f32a70002", "00000000:3d:00.0", "52", "1300", "1500", "95", "12",
     "2048", "16384"},
    {"3", "QZV X100", "6b2f91d4-3a7c-4305-9d18-c25f34a70003", "00000000:3e:00.0", "41", "1000", "n/a", "64", "0", "512",
     "24576"},
};

class SimLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle = dlopen(QZ_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        attach = reinterpret_cast<QzsimAttachFn>(dlsym(handle, "qzsimAttach"));
        detach = reinterpret_cast<QzsimDetachFn>(dlsym(handle, "qzsimDetach"));
    }
    void SetUp() override {
        ASSERT_NE(handle, nullptr);
        ASSERT_NE(attach, nullptr);
        ASSERT_NE(detach, nullptr);
        calls = qzdemo::lookUpCalls(handle);
    }
    void TearDown() override {
        if (detach != nullptr) detach();
    }

    static inline void *handle = nullptr;
    static inline QzsimAttachFn attach = nullptr;
    static inline QzsimDetachFn detach = nullptr;
    qzdemo::QzmlCalls calls;
};

TEST_F(SimLibrary, FourGpusOfMixedFamiliesAsTheTableShowsThem) {
    ASSERT_EQ(attach(4), 0);
    qzdemo::Table table;
    ASSERT_EQ(qzdemo::collectGpuTable(calls, table), QZML_SUCCESS);
    ASSERT_EQ(table.header.size(), kFourGpus[0].size());
    ASSERT_EQ(table.rows.size(), kFourGpus.size());
    for (size_t i = 0; i < kFourGpus.size(); ++i) {
        for (size_t k = 0; k < table.header.size(); ++k) {
            EXPECT_EQ(table.rows[i][k], kFourGpus[i][k]) << "GPU " << i << ", column " << table.header[k];
        }
    }
}

// Only the sim's entry points (sim_attach.h) join the C functions.
TEST_F(SimLibrary, ExportsTheCFunctionsAndTheEntryPoints) {
    for (const char *name :
         {"qzmlLibraryInit", "qzmlDeviceGetUUID", "qzmlErrorString", "qzsimAttach", "qzsimDetach", "qzsimRaiseEvent",
          "qzsimResetStart", "qzsimResetEnd", "qzsimTakeAccess", "qzsimGiveAccess", "qzsimUnbind", "qzsimBind"})
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
}

// Each build of the library lets out what a global pattern of its version
// script names, and nothing else (nothing of the simulated node, the host
// seam or the core); every name the script spells out leaves.
TEST(LibraryExports, EverySymbolIsLetOutByAGlobalPatternOfTheVersionScript) {
    struct Build {
        const char *library;
        const char *script;
    };
    for (const Build &build : {Build{QZ_LIBRARY, QZ_LIBRARY_MAP}, Build{QZ_SIM_LIBRARY, QZ_SIM_LIBRARY_MAP}}) {
        SCOPED_TRACE(build.library);
        const qztest::VersionScript script = qztest::VersionScript::read(build.script);
        ASSERT_FALSE(script.cPatterns().empty());
        const std::vector<std::string> symbols = qztest::definedDynamicSymbols(build.library);
        size_t functions = 0;
        for (const std::string &symbol : symbols) {
            EXPECT_TRUE(script.letsOut(symbol)) << symbol << " (" << qztest::demangled(symbol)
                                                << ") leaves, let out by no global pattern of " << build.script;
            if (symbol.rfind("qzml", 0) == 0) ++functions;
        }
        EXPECT_EQ(functions, 171u);
        for (const std::string &pattern : script.cPatterns()) {
            if (pattern.find_first_of("*?[") != std::string::npos) continue;
            EXPECT_NE(std::find(symbols.begin(), symbols.end(), pattern), symbols.end())
                << pattern << " does not leave";
        }
    }
}

TEST_F(SimLibrary, OneNodeAtATimeAndADetachedNodeCanBeLaidOutAgain) {
    EXPECT_EQ(attach(0), -1);
    EXPECT_EQ(attach(QZSIM_MAX_GPUS + 1), -1);
    ASSERT_EQ(attach(4), 0);
    EXPECT_EQ(attach(2), -1);
    detach();
    detach();  // a second detach does nothing

    ASSERT_EQ(attach(2), 0);
    qzdemo::Table table;
    ASSERT_EQ(qzdemo::collectGpuTable(calls, table), QZML_SUCCESS);
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[1], kFourGpus[1]);
}

// A C function of the loaded library, typed as the interface declares it.
#define QZ_SIM_CALL(fn) reinterpret_cast<decltype(&fn)>(dlsym(handle, #fn))

// The event file of every GPU can be watched: registration returns at once
// and a wait with nothing reported times out without touching the record.
TEST_F(SimLibrary, EventsOfEveryGpuCanBeRegisteredAndWaitedFor) {
    const auto eventSetCreate = QZ_SIM_CALL(qzmlEventSetCreate);
    const auto eventSetFree = QZ_SIM_CALL(qzmlEventSetFree);
    const auto eventSetWait = QZ_SIM_CALL(qzmlEventSetWait);
    const auto registerEvents = QZ_SIM_CALL(qzmlDeviceRegisterEvents);
    ASSERT_TRUE(eventSetCreate && eventSetFree && eventSetWait && registerEvents);
    ASSERT_EQ(attach(4), 0);
    QzmlLibrary *library = nullptr;
    ASSERT_EQ(calls.libraryInit(&library), QZML_SUCCESS);
    unsigned int count = 0;
    ASSERT_EQ(calls.libraryCountDevice(library, &count), QZML_SUCCESS);
    ASSERT_EQ(count, 4u);
    QzmlEventSet *set = nullptr;
    ASSERT_EQ(eventSetCreate(library, &set), QZML_SUCCESS);
    for (unsigned int i = 0; i < count; ++i) {
        QzmlDevice *device = nullptr;
        ASSERT_EQ(calls.libraryInitDeviceByIndex(library, i, &device), QZML_SUCCESS);
        EXPECT_EQ(registerEvents(device, QZML_EVENT_TYPE_XID, set), QZML_SUCCESS) << "GPU " << i;
    }
    QzmlEventData data;
    std::memset(&data, 0xAB, sizeof data);
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(eventSetWait(set, &data, 0), QZML_ERROR_TIMEOUT) << pass;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&data);
    for (size_t k = 0; k < sizeof data; ++k) ASSERT_EQ(bytes[k], 0xAB) << k;
    EXPECT_EQ(eventSetFree(library, set), QZML_SUCCESS);
    EXPECT_EQ(calls.libraryShutDown(library), QZML_SUCCESS);
}

// A library without a function still gives the table; that column reads n/a.
TEST_F(SimLibrary, AMissingFunctionLeavesItsColumnNotAvailable) {
    ASSERT_EQ(attach(4), 0);
    calls.gpuGetTemperature = nullptr;
    calls.deviceInitMemory = nullptr;
    qzdemo::Table table;
    ASSERT_EQ(qzdemo::collectGpuTable(calls, table), QZML_SUCCESS);
    ASSERT_EQ(table.rows.size(), 4u);
    for (const Row &r : table.rows) {
        EXPECT_EQ(r[qzdemo::Temperature], "n/a");
        EXPECT_EQ(r[qzdemo::MemoryUsed], "n/a");
        EXPECT_EQ(r[qzdemo::MemoryTotal], "n/a");
    }
    EXPECT_EQ(table.rows[2][qzdemo::Clock], kFourGpus[2][qzdemo::Clock]);

    calls.libraryInit = nullptr;
    EXPECT_EQ(qzdemo::collectGpuTable(calls, table), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(table.rows.empty());
}

TEST(GpuTableFormat, NumbersFlushRightTextFlushLeftNotAvailableTakesTheColumnsSide) {
    qzdemo::Table t;
    t.header = {"GPU", "Name", "Temp", "Max"};
    t.rows = {{"0", "QZV A30", "47", "n/a"}, {"10", "QZV X100L", "n/a", "n/a"}};
    EXPECT_EQ(qzdemo::formatTable(t),
              "GPU  Name       Temp  Max\n"
              "  0  QZV A30      47  n/a\n"
              " 10  QZV X100L   n/a  n/a\n");
}

}  // namespace

namespace {

// The C functions of the reset scenarios, looked up in the loaded sim build.
qzreset::Calls simResetCalls(void *library) {
    qzreset::Calls calls;
#define QZ_RESET_CALL_LOOKED_UP(NAME) calls.NAME = reinterpret_cast<decltype(&::NAME)>(dlsym(library, #NAME));
    QZ_RESET_CALLS(QZ_RESET_CALL_LOOKED_UP)
#undef QZ_RESET_CALL_LOOKED_UP
    return calls;
}

// Name and temperature of each GPU asked alone are what the table shows.
void expectNameAndTemperatureOfTheTable(const qzreset::ResetNode &node) {
    for (unsigned i = 0; i < node.count(); ++i) {
        EXPECT_EQ(reinterpret_cast<const char *>(node.usual(i, "qzmlDeviceGetName").out.data()),
                  kFourGpus[i][qzdemo::Name])
            << "GPU " << i;
        unsigned temperature = 0;
        std::memcpy(&temperature, node.usual(i, "qzmlGpuGetTemperature").out.data(), sizeof temperature);
        EXPECT_EQ(std::to_string(temperature), kFourGpus[i][qzdemo::Temperature]) << "GPU " << i;
    }
}

// qzmlDeviceReset runs through the sim build end to end (the scenario of
// tests/support/reset_scenarios.h): the reset reaches the simulated driver,
// every GPU is opened again, answers every query as before, and the table is
// as before.
TEST_F(SimLibrary, ResetOfAGpuAnswersAndLeavesEveryGpuAsItWas) {
    const qzreset::Calls resetCalls = simResetCalls(handle);
    ASSERT_NE(resetCalls.qzmlDeviceReset, nullptr);
    ASSERT_EQ(attach(4), 0);
    qzreset::ResetNode node(resetCalls, 4);
    ASSERT_NO_FATAL_FAILURE(node.open());
    expectNameAndTemperatureOfTheTable(node);
    qzreset::resetEachGpuInTurn(node);
    qzdemo::Table table;
    ASSERT_EQ(qzdemo::collectGpuTable(calls, table), QZML_SUCCESS);
    ASSERT_EQ(table.rows.size(), kFourGpus.size());
    for (size_t i = 0; i < kFourGpus.size(); ++i) EXPECT_EQ(table.rows[i], kFourGpus[i]) << "GPU " << i;
}

// Threads query both GPUs of a node while another thread resets each in turn,
// through the sim build (the scenario of tests/support/reset_scenarios.h):
// each answer is the usual one, or 2 with what a failed query leaves (the
// name untouched, a temperature of 0), and every reset answers 0.
TEST_F(SimLibrary, QueriesOfAGpuWhileItAndAnotherReset) {
    const qzreset::Calls resetCalls = simResetCalls(handle);
    ASSERT_NE(resetCalls.qzmlDeviceReset, nullptr);
    ASSERT_EQ(attach(2), 0);
    qzreset::ResetNode node(resetCalls, 2);
    ASSERT_NO_FATAL_FAILURE(node.open());
    expectNameAndTemperatureOfTheTable(node);
    qzreset::queriesWhileResetting(node, {.queryThreads = 2, .resetThreads = 1, .resetsPerThread = 20});
}

// Two copies of the library loaded in one process, each over a node of its
// own: their handles differ, and neither copy accepts the other's handles or
// a value made up from the handle layout (3, nothing written).
TEST_F(SimLibrary, HandlesOfTwoLoadsDifferAndNeitherTakesTheOthers) {
    const std::string copy = ::testing::TempDir() + "libqzml_sim_copy.so";
    {
        std::ifstream from(QZ_SIM_LIBRARY, std::ios::binary);
        std::ofstream to(copy, std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
        ASSERT_TRUE(to.good());
    }
    void *second = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << dlerror();
    ASSERT_NE(second, handle);
    const auto attach2 = reinterpret_cast<QzsimAttachFn>(dlsym(second, "qzsimAttach"));
    const auto detach2 = reinterpret_cast<QzsimDetachFn>(dlsym(second, "qzsimDetach"));
    const auto calls2 = qzdemo::lookUpCalls(second);
    const auto getName = QZ_SIM_CALL(qzmlDeviceGetName);
    const auto getName2 = reinterpret_cast<decltype(&qzmlDeviceGetName)>(dlsym(second, "qzmlDeviceGetName"));
    ASSERT_TRUE(attach2 && detach2 && getName && getName2);

    ASSERT_EQ(attach(1), 0);
    ASSERT_EQ(attach2(1), 0);
    QzmlLibrary *library = nullptr, *library2 = nullptr;
    ASSERT_EQ(calls.libraryInit(&library), QZML_SUCCESS);
    ASSERT_EQ(calls2.libraryInit(&library2), QZML_SUCCESS);
    QzmlDevice *device = nullptr, *device2 = nullptr;
    ASSERT_EQ(calls.libraryInitDeviceByIndex(library, 0, &device), QZML_SUCCESS);
    ASSERT_EQ(calls2.libraryInitDeviceByIndex(library2, 0, &device2), QZML_SUCCESS);
    EXPECT_NE(device, device2);
    EXPECT_NE(library, library2);

    // Kind 2 (device), generation 1, slot 0: the first device handle of a
    // library whose handle values carried no key of their own.
    QzmlDevice *const madeUp = reinterpret_cast<QzmlDevice *>(uintptr_t{0xa200000001000000});
    struct Case {
        decltype(&qzmlDeviceGetName) call;
        QzmlDevice *device;
        const char *what;
    };
    for (const Case &c : {Case{getName, device2, "the second copy's handle in the first"},
                          Case{getName2, device, "the first copy's handle in the second"},
                          Case{getName, madeUp, "a made-up handle in the first"},
                          Case{getName2, madeUp, "a made-up handle in the second"}}) {
        char name[64];
        std::memset(name, 0x5A, sizeof name);
        EXPECT_EQ(c.call(c.device, name, sizeof name), QZML_ERROR_INVALID_ARGUMENT) << c.what;
        EXPECT_EQ(name[0], 0x5A) << c.what;
    }
    char name[64] = {};
    EXPECT_EQ(getName(device, name, sizeof name), QZML_SUCCESS);
    EXPECT_EQ(getName2(device2, name, sizeof name), QZML_SUCCESS);

    EXPECT_EQ(calls2.libraryShutDown(library2), QZML_SUCCESS);
    EXPECT_EQ(calls.libraryShutDown(library), QZML_SUCCESS);
    detach2();
    dlclose(second);
    std::remove(copy.c_str());
}

}  // namespace
