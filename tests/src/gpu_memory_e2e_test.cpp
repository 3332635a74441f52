// Every gpu and memory function of the C interface on a simulated node of a
// WB2 and a JD1 GPU, through the library's own backend, the device model and
// the protocol-1 commands of the simulated misc nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/misc/misc_model.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

// Builds a simulated node with a WB2 as GPU 0 and a JD1 as GPU 1, gives each a device model with
// its own readings, and lets the tests query both through the C interface. The constructor
// finishes the node, the command handlers and the models before a test calls qzmlLibraryInit;
// open() then turns an index into gpu and memory handles. Expected values in kUsageRows derive
// from the readings set here, so changing a reading means recalculating its row. The models stay
// reachable from the tests, which change them or read what arrived.
class GpuMemoryEndToEnd : public ::testing::Test {
protected:
    GpuMemoryEndToEnd() {
        // Engine utilisation depends on the driver mode: with mode 0 the gpu component answers not
        // supported without asking the feature, so the engine rows need another mode.
        node.disableVpu("1\n").driverMode("-1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.gpu({.addr = "0000:5e:00.0", .family = 4, .misc = {1}});
        node.install(kernel);
        for (unsigned n : {0u, 1u}) kernel->gpu(n).offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(61, 1, 1);
        // The address in the description has to name the same device as the node entry above: bus
        // 0x3b for GPU 0, bus 0x5e for GPU 1.
        kernel->gpu(0).handle(8, 2,
                              qzsim::description({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x50}));
        kernel->gpu(1).handle(
            8, 2, qzsim::description({.node = 1, .sbdf = qzmp::makeSbdf(0, 0x5e, 0, 0), .uuidSeed = 0xa0, .cores = 4}));
        // Information ROM: serial number, then the memory vendor.
        for (unsigned n : {0u, 1u})
            kernel->gpu(n).handle(32, 1, [n](qzsim::Bytes &d) {
                // The names differ in length, 7 and 6 characters, because the MemoryGetVendor rows
                // compare only the length of the returned string.
                const std::string vendor = n == 0 ? "Samsung" : "Micron";
                // The terminator is not copied, only the characters, starting at offset 64.
                std::memcpy(d.data() + 64, vendor.data(), vendor.size());
                return 0u;
            });

        wb2->arch = qzsim::GpuModel::Wb2;
        wb2->gpuUtil = 63;
        // The table asks for engine 2, so the third entry counts: 33 here and 7 on the JD1.
        wb2->engineUtil = {11, 22, 33, 44};
        wb2->hwrEvents = 2;
        // Each chip reads another sensor. The WB2 row expects 55, from 55.5 at key 3; the JD1 row
        // expects 63, from 63.25 at key 1000. The 99.0 under the other key would show up if the
        // wrong sensor were read.
        wb2->temperature = {{3, 55.5}, {1000, 99.0}};
        // The GPU clock row expects 1500 MHz, the entry at 77 and the highest of the first four.
        // The memory clock row expects 7000 MHz, four times the 1750 MHz at 90, while the JD1
        // reports its 1750 MHz without that factor.
        wb2->clock = {{73, 1200000000u}, {77, 1500000000u}, {81, 1100000000u}, {85, 1000000000u}, {90, 1750000000u}};
        // Every entry is below one and the row expects a whole number, hence 0; the JD1's 812.0
        // comes through as 812.
        wb2->voltage = {{11, 0.75}, {19, 0.875}, {27, 0.5}, {35, 0.625}};
        wb2->thresholdType0 = 95.5;
        wb2->thresholdType1 = 105.0;
        // The first entry equals the sum of the other four, 4 GiB. Against the expected total of
        // 16 GiB this gives the 25 percent in the utilisation row; the JD1's 8 GiB gives 50.
        wb2->memUsed = {4ull << 30, 1ull << 30, 1ull << 30, 1ull << 30, 1ull << 30};
        wb2->memTemp = 61;
        wb2->maxClockMhz = 1800;
        // Eight channels appear as a bus width of 256 and the JD1's four as 128, so 32 bits for
        // each channel.
        wb2->memChannels = 8;
        // Four different digits, so the packed value 1234 also proves the order of the counters.
        wb2->edcCounters = {1, 2, 3, 4};
        wb2->attach(kernel->gpu(0));

        jd1->arch = qzsim::GpuModel::Jd1;
        jd1->gpuUtil = 17;
        jd1->temperature = {{3, 99.0}, {1000, 63.25}};
        jd1->clock = {{1000, 1300000000u}, {1001, 1750000000u}};
        jd1->voltage = {{0, 812.0}};
        // Key 2 holds the enforced limit and key 3 the default limit, which the rows expect as 250
        // and 300.
        jd1->powerLimit = {{2, 250}, {3, 300}};
        jd1->engineUtil = {5, 6, 7, 8};
        jd1->thresholdType0 = 90.5;
        jd1->memTemp = 48;
        jd1->memChannels = 4;
        // The table asks with mask 0x5, which selects entries 0 and 2: 2 + 3 = 5 cores.
        jd1->unitCores = {2, 2, 3, 1};
        jd1->memUsed = {8ull << 30, 2ull << 30, 2ull << 30, 2ull << 30, 2ull << 30};
        jd1->eccMode = 1;
        // A pending change flips the current mode when it is reported: mode 1 with this flag set
        // reads as current 1, pending 0, packed as 10 in the table.
        jd1->eccPending = 1;
        jd1->retiredCount0 = 2;
        jd1->retiredCount1 = 5;
        // The table adds up the first words of three pages: 0x7000 + 0x9000 = 0x10000, or 65536,
        // with the unused third page contributing 0.
        jd1->retired = {{0x7000, 1}, {0x9000, 2}};
        jd1->pending = {{3, 0xa000, 0xb000}};
        // The key order differs from the C call, which swaps its first two selectors: the
        // arguments 0, 1, 1 look up {1, 0, 1}.
        jd1->eccErrors[{1, 0, 1}] = 12;
        jd1->attach(kernel->gpu(1));
    }

    // Runs while the node and models still exist, since members are destroyed only after TearDown.
    // A test that shuts the library down itself must set library to null, or it would be shut down
    // twice.
    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    // Needs an initialised library. The assertions end only this helper, not the calling test, so
    // after a failure the output pointers may still hold the caller's null.
    void open(unsigned index, QzmlGpu **gpu, QzmlMemory **memory) {
        QzmlDevice *device = nullptr;
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, index, &device), QZML_SUCCESS);
        ASSERT_EQ(qzmlDeviceInitGpu(device, gpu), QZML_SUCCESS);
        ASSERT_EQ(qzmlDeviceInitMemory(device, memory), QZML_SUCCESS);
    }

    // The default initialisers of the members run before the constructor body, so the kernel and
    // both models exist when the body wires them together.
    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    std::shared_ptr<qzsim::GpuModel> wb2 = std::make_shared<qzsim::GpuModel>();
    // Shared ownership keeps the model readable after attach(), which is how a test sees the
    // requests that reached the driver.
    std::shared_ptr<qzsim::GpuModel> jd1 = std::make_shared<qzsim::GpuModel>();
    // Null until a test calls qzmlLibraryInit; the constructor leaves that to the test so that it
    // can still adjust the node first.
    QzmlLibrary *library = nullptr;
};

// Gives C functions with different signatures one shape: run returns the function's code and
// reduces its outputs to a single number. Functions without an output leave the number alone, so
// it stays at the caller's 0.
struct Call {
    const char *name;
    std::function<QzmlReturn(QzmlGpu *, QzmlMemory *, uint64_t *)> run;
};

// Built once and kept in the same order as kUsageRows, which is matched by position. Several
// outputs are packed into decimal digits, for example current * 10 + pending. The outputs of the
// ECC mode and pending-status calls start at 9, so the 0 expected on the WB2 shows that the
// function clears them even when it refuses.
const std::vector<Call> &everyCall() {
    // clang-format off
    static const std::vector<Call> calls = {
        {"GpuGetUtilization", [](QzmlGpu *g, QzmlMemory *, uint64_t *v) { unsigned u = 0; auto c = qzmlGpuGetUtilization(g, &u); *v = u; return c; }},
        {"GpuGetGuestUtilization", [](QzmlGpu *g, QzmlMemory *, uint64_t *v) { unsigned u = 0; auto c = qzmlGpuGetGuestUtilization(g, &u); *v = u; return c; }},
        {"GpuGetEngineUtilization", [](QzmlGpu *g, QzmlMemory *, uint64_t *v) { unsigned u = 0; auto c = qzmlGpuGetEngineUtilization(g, 2, &u); *v = u; return c; }},
        {"GpuGetTemperature", [](QzmlGpu *g, QzmlMemory *, uint64_t *v) { unsigned u = 0; auto c = qzmlGpuGetTemperature(g, &u); *v = u; return c; }},
        {"GpuGetTemperatureThreshold", [](QzmlGpu *g, QzmlMemory *, uint64_t *v) { unsigned u = 0; auto c = qzmlGpuGetTemperatureThreshold(g, 0, &u); *v = u; return c; }},
        {"GpuGetVoltage", [](QzmlGpu *g, QzmlMemory *, uint64_t *v) { unsigned u = 0; auto c = qzmlGpuGetVoltage(g, &u); *v = u; return c; }},
        {"GpuGetClock", [](QzmlGpu *g, QzmlMemory *, uint64_t *v) { unsigned u = 0; auto c = qzmlGpuGetClock(g, &u); *v = u; return c; }},
        {"GpuGetMaxClock", [](QzmlGpu *g, QzmlMemory *, uint64_t *v) { unsigned u = 0; auto c = qzmlGpuGetMaxClock(g, &u); *v = u; return c; }},
        {"GpuGetHWREventCounter", [](QzmlGpu *g, QzmlMemory *, uint64_t *v) { unsigned u = 0; auto c = qzmlGpuGetHWREventCounter(g, &u); *v = u; return c; }},
        {"GpuCoreCountMpx", [](QzmlGpu *g, QzmlMemory *, uint64_t *v) { unsigned u = 0; auto c = qzmlGpuCoreCountMpx(g, 0x5, &u); *v = u; return c; }},
        {"GpuGetPowerManagementDefaultLimit", [](QzmlGpu *g, QzmlMemory *, uint64_t *v) { unsigned u = 0; auto c = qzmlGpuGetPowerManagementDefaultLimit(g, &u); *v = u; return c; }},
        {"GpuGetEnforcedPowerLimit", [](QzmlGpu *g, QzmlMemory *, uint64_t *v) { unsigned u = 0; auto c = qzmlGpuGetEnforcedPowerLimit(g, &u); *v = u; return c; }},
        {"GpuReset", [](QzmlGpu *g, QzmlMemory *, uint64_t *) { return qzmlGpuReset(g); }},
        {"GpuResetHwErrorCounts", [](QzmlGpu *g, QzmlMemory *, uint64_t *) { return qzmlGpuResetHwErrorCounts(g, 7); }},
        {"MemoryGetTotal", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned long long u = 0; auto c = qzmlMemoryGetTotal(m, &u); *v = u; return c; }},
        {"MemoryGetUsed", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned long long u = 0; auto c = qzmlMemoryGetUsed(m, &u); *v = u; return c; }},
        {"MemoryGetUsedSystem", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned long long u = 0; auto c = qzmlMemoryGetUsedSystem(m, &u); *v = u; return c; }},
        {"MemoryGetGuestTotal", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned long long u = 0; auto c = qzmlMemoryGetGuestTotal(m, &u); *v = u; return c; }},
        {"MemoryGetGuestUsed", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned long long u = 0; auto c = qzmlMemoryGetGuestUsed(m, &u); *v = u; return c; }},
        {"MemoryGetUtilization", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned u = 0; auto c = qzmlMemoryGetUtilization(m, &u); *v = u; return c; }},
        {"MemoryGetGuestUtilization", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned u = 0; auto c = qzmlMemoryGetGuestUtilization(m, &u); *v = u; return c; }},
        {"MemoryGetClock", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned u = 0; auto c = qzmlMemoryGetClock(m, &u); *v = u; return c; }},
        {"MemoryGetMaxClock", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned u = 0; auto c = qzmlMemoryGetMaxClock(m, &u); *v = u; return c; }},
        {"MemoryGetBusWidth", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned u = 0; auto c = qzmlMemoryGetBusWidth(m, &u); *v = u; return c; }},
        {"MemoryGetBandwidth", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned u = 0; auto c = qzmlMemoryGetBandwidth(m, &u); *v = u; return c; }},
        {"MemoryGetSpeed", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned u = 0; auto c = qzmlMemoryGetSpeed(m, &u); *v = u; return c; }},
        {"MemoryGetType", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned u = 0; auto c = qzmlMemoryGetType(m, &u); *v = u; return c; }},
        {"MemoryGetTemperature", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned u = 0; auto c = qzmlMemoryGetTemperature(m, &u); *v = u; return c; }},
        {"MemoryGetEdcCounter", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { QzmlMemoryEdcCounter e{}; auto c = qzmlMemoryGetEdcCounter(m, &e); *v = e.edcCounter[0] * 1000u + e.edcCounter[1] * 100u + e.edcCounter[2] * 10u + e.edcCounter[3]; return c; }},
        {"MemoryGetVendor", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { char s[32] = {}; auto c = qzmlMemoryGetVendor(m, sizeof s, s); *v = std::strlen(s); return c; }},
        {"MemorySetEccMode", [](QzmlGpu *, QzmlMemory *m, uint64_t *) { return qzmlMemorySetEccMode(m, 0); }},
        {"MemoryGetEccMode", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned cur = 9, pend = 9; auto c = qzmlMemoryGetEccMode(m, &cur, &pend); *v = cur * 10 + pend; return c; }},
        {"MemoryGetRetiredPagesCount", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { QzmlRetiredPagesCount n{}; auto c = qzmlMemoryGetRetiredPagesCount(m, &n); *v = n.pageCount[0] * 10u + n.pageCount[1]; return c; }},
        {"MemoryGetRetiredPages", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { QzmlRetiredPage p[3]; auto c = qzmlMemoryGetRetiredPages(m, 0, 3, p); *v = p[0].value0 + p[1].value0 + p[2].value0; return c; }},
        {"MemoryGetRetiredPagesPendingStatus", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned u = 9; auto c = qzmlMemoryGetRetiredPagesPendingStatus(m, &u); *v = u; return c; }},
        {"MemoryGetEccErrorCounter", [](QzmlGpu *, QzmlMemory *m, uint64_t *v) { unsigned long long u = 0; auto c = qzmlMemoryGetEccErrorCounter(m, 0, 1, 1, &u); *v = u; return c; }},
        {"MemoryClearEccErrorCounts", [](QzmlGpu *, QzmlMemory *m, uint64_t *) { return qzmlMemoryClearEccErrorCounts(m, 1); }},
    };
    // clang-format on
    return calls;
}

// What each function answers on the WB2 (index 0) and on the JD1 (index 1):
// the chips' sensors, domains and conversions, the features each chip lacks
// (no ECC on this WB2, power limits and MPX counts only on the JD1, no maximum
// GPU clock there) and the unit changes of the components.
struct Expected {
    // The numeric QzmlReturn: 0 is success and 4 is not supported.
    int code;
    uint64_t value;
};
// One function's answers on both chips; the name guards against the two tables drifting apart.
struct UsageRow {
    const char *name;
    Expected wb2, jd1;
};
// Several memory rows depend on each other. On the WB2 the speed is 8 * 7000 = 56000, and the
// bandwidth 256 * 56000 / 8 / 1000 = 1792; on the JD1, 8 * 1750 = 14000 and 128 * 14000 / 8 / 1000
// = 224. Changing a clock or a channel count therefore changes more than one row.
const UsageRow kUsageRows[] = {
    {"GpuGetUtilization", {0, 63ull}, {0, 17ull}},
    {"GpuGetGuestUtilization", {4, 0ull}, {4, 0ull}},
    {"GpuGetEngineUtilization", {0, 33ull}, {0, 7ull}},
    {"GpuGetTemperature", {0, 55ull}, {0, 63ull}},
    {"GpuGetTemperatureThreshold", {0, 95ull}, {0, 90ull}},
    {"GpuGetVoltage", {0, 0ull}, {0, 812ull}},
    {"GpuGetClock", {0, 1500ull}, {0, 1300ull}},
    {"GpuGetMaxClock", {0, 1800ull}, {4, 0ull}},
    {"GpuGetHWREventCounter", {0, 2ull}, {0, 0ull}},
    {"GpuCoreCountMpx", {4, 0ull}, {0, 5ull}},
    {"GpuGetPowerManagementDefaultLimit", {4, 0ull}, {0, 300ull}},
    {"GpuGetEnforcedPowerLimit", {4, 0ull}, {0, 250ull}},
    {"GpuReset", {0, 0ull}, {0, 0ull}},
    {"GpuResetHwErrorCounts", {0, 0ull}, {0, 0ull}},
    {"MemoryGetTotal", {0, 17179869184ull}, {0, 17179869184ull}},
    {"MemoryGetUsed", {0, 4294967296ull}, {0, 8589934592ull}},
    {"MemoryGetUsedSystem", {4, 0ull}, {4, 0ull}},
    {"MemoryGetGuestTotal", {4, 0ull}, {4, 0ull}},
    {"MemoryGetGuestUsed", {4, 0ull}, {4, 0ull}},
    {"MemoryGetUtilization", {0, 25ull}, {0, 50ull}},
    {"MemoryGetGuestUtilization", {4, 0ull}, {4, 0ull}},
    {"MemoryGetClock", {0, 7000ull}, {0, 1750ull}},
    {"MemoryGetMaxClock", {0, 7000ull}, {0, 1750ull}},
    {"MemoryGetBusWidth", {0, 256ull}, {0, 128ull}},
    {"MemoryGetBandwidth", {0, 1792ull}, {0, 224ull}},
    {"MemoryGetSpeed", {0, 56000ull}, {0, 14000ull}},
    {"MemoryGetType", {0, 1ull}, {0, 1ull}},
    {"MemoryGetTemperature", {0, 61ull}, {0, 48ull}},
    {"MemoryGetEdcCounter", {0, 1234ull}, {0, 0ull}},
    {"MemoryGetVendor", {0, 7ull}, {0, 6ull}},
    {"MemorySetEccMode", {4, 0ull}, {0, 0ull}},
    {"MemoryGetEccMode", {4, 0ull}, {0, 10ull}},
    {"MemoryGetRetiredPagesCount", {4, 0ull}, {0, 25ull}},
    {"MemoryGetRetiredPages", {4, 0ull}, {0, 65536ull}},
    {"MemoryGetRetiredPagesPendingStatus", {4, 0ull}, {0, 1ull}},
    {"MemoryGetEccErrorCounter", {4, 0ull}, {0, 12ull}},
    {"MemoryClearEccErrorCounts", {4, 0ull}, {0, 0ull}},
};

// Runs the calls in table order against one library instance, so earlier calls can affect later
// ones. MemorySetEccMode comes before MemoryGetEccMode, whose row stays 10 because a change was
// already pending; MemoryClearEccErrorCounts comes after the counter has been read.
TEST_F(GpuMemoryEndToEnd, EveryFunctionAnswersOnBothChips) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    // Checked first because the loop indexes both tables with the same number; a missing row would
    // otherwise read past the end.
    ASSERT_EQ(std::size(kUsageRows), everyCall().size());
    for (unsigned index : {0u, 1u}) {
        QzmlGpu *gpu = nullptr;
        QzmlMemory *memory = nullptr;
        open(index, &gpu, &memory);
        for (size_t i = 0; i < everyCall().size(); ++i) {
            const auto &call = everyCall()[i];
            // A row out of place stops the test here instead of comparing one function with
            // another's numbers.
            ASSERT_STREQ(call.name, kUsageRows[i].name);
            const Expected &want = index == 0 ? kUsageRows[i].wb2 : kUsageRows[i].jd1;
            // Reset for each call, so functions without an output compare as 0 and no value is
            // carried over.
            uint64_t value = 0;
            EXPECT_EQ(static_cast<int>(call.run(gpu, memory, &value)), want.code) << call.name << " on GPU " << index;
            EXPECT_EQ(value, want.value) << call.name << " on GPU " << index;
        }
    }
}

TEST_F(GpuMemoryEndToEnd, TheDriverSeesTheCallersRequests) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlGpu *gpu = nullptr;
    QzmlMemory *memory = nullptr;
    open(1, &gpu, &memory);
    // A value within the accepted counter types, chosen so that it is recognisable when it arrives
    // at the driver.
    EXPECT_EQ(qzmlGpuResetHwErrorCounts(gpu, 200), QZML_SUCCESS);
    EXPECT_EQ(jd1->hwrCounterResets, std::vector<uint64_t>{200});
    // A new mode waits for the next boot: the driver marks it pending.
    jd1->eccPending = 0;
    EXPECT_EQ(qzmlMemorySetEccMode(memory, 0), QZML_SUCCESS);
    // The flag was cleared just before, so only the call above can have set it.
    EXPECT_EQ(jd1->eccPending, 1u);
    unsigned int current = 9, pending = 9;
    EXPECT_EQ(qzmlMemoryGetEccMode(memory, &current, &pending), QZML_SUCCESS);
    EXPECT_EQ(current, 1u);
    // Mode 1 stays current and the pending change turns it into 0, the mode just requested.
    EXPECT_EQ(pending, 0u);
    EXPECT_EQ(qzmlMemoryClearEccErrorCounts(memory, 1), QZML_SUCCESS);
    EXPECT_EQ(jd1->eccCleared, std::vector<uint32_t>{1});
}

// A handle may outlive the library instance that produced it. Using it then must give an error
// code and leave the caller's output as it was.
TEST_F(GpuMemoryEndToEnd, HandlesDieWithTheLastShutDown) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlGpu *gpu = nullptr;
    QzmlMemory *memory = nullptr;
    open(0, &gpu, &memory);
    unsigned int temperature = 0;
    // Proves that the handle worked before the shut-down, so the later error comes from the
    // shut-down alone.
    ASSERT_EQ(qzmlGpuGetTemperature(gpu, &temperature), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    // Keeps TearDown from shutting down the same instance again.
    library = nullptr;
    // A recognisable value that the failing calls must not overwrite.
    temperature = 77;
    unsigned long long total = 77;
    EXPECT_EQ(qzmlGpuGetTemperature(gpu, &temperature), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlMemoryGetTotal(memory, &total), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(temperature, 77u);
    EXPECT_EQ(total, 77u);
}

}  // namespace
