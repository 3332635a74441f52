// Every operation of the fan, GPU, memory and internal features on one
// simulated GPU of each chip family, through the enumerator, the device
// manager, the chip's factory and device object, the real access point and the
// protocol-1 commands.  All four GPUs carry the same driver readings, so each
// answer shows which sensors, domains and conversions its chip applies.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fol/device_manager.h"
#include "platform/fol/physical_device.h"
#include "sim/misc/misc_model.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"

namespace feate2e {
namespace {

using namespace qzmp;

// The values serve as indices into kChipNames and into each `expect` array, and family() adds 1 to
// them, so the order cannot change without changing the tables and the family numbers.
enum Chip : size_t { LORM, WB1, WB2, JD1 };
// Also the suffixes of the parameterized test names, so each must be unique and hold only letters,
// digits or underscores, as gtest requires.
constexpr std::array<const char *, 4> kChipNames{"lorm", "wb1", "wb2", "jd1"};
// 16 GiB, 17179869184 bytes, the figure "memory total" expects. The description and the model's
// memSize both take it from here.
constexpr uint64_t kMemorySize = 16ull << 30;

// The driver's description of the one GPU (version 2, with a UUID).
uint32_t description(qzsim::Bytes &d) {
    qzsim::le::put16(d, 0, 0);  // misc node 0
    qzsim::le::put16(d, 2, 32);
    qzsim::le::put64(d, 4, kMemorySize);
    qzsim::le::put32(d, 20, 1);
    qzsim::le::put16(d, 28, 0);
    qzsim::le::put16(d, 30, 128);
    // Must name the same address as the node.gpu() call in the fixture, 0000:3b:00.0.
    qzsim::le::put64(d, 34, makeSbdf(0, 0x3b, 0, 0));
    qzsim::le::put16(d, 42, 65535);
    // Fills bytes 44 to 59 with 0x30 to 0x3f, the sixteen bytes of the UUID.
    for (unsigned i = 0; i < 16; ++i) d[44 + i] = static_cast<uint8_t>(0x30 + i);
    return 0;
}

// Information ROM: serial number, then the memory vendor.
uint32_t infoRom(qzsim::Bytes &d) {
    const std::string serial = "SN0042", vendor = "MemCo";
    // The strings are copied without a terminator, the serial at offset 0 and the vendor at offset
    // 64. The vendor is the text that "memory vendor" expects back.
    std::copy(serial.begin(), serial.end(), d.begin());
    std::copy(vendor.begin(), vendor.end(), d.begin() + 64);
    return 0;
}

// The same readings for every chip: each chip picks its own sensors and
// domains out of them and decodes them in its own format.
void setReadings(qzsim::GpuModel &m) {
    m.gpuUtil = 37;
    // Four different values, so a swapped engine shows up. The expected status line "37 10 20 30
    // 40 20 5" has 20 twice because its sixth field, engineUtil1Copy, repeats engine 1.
    m.engineUtil = {10, 20, 30, 40};
    m.extraUtil = 5;
    m.hwrEvents = 7;
    // LORM sensors 0-4, WB1 65-69 and 71 (70 is not one of them), WB2 3, JD1 1000.
    m.temperature = {{0, 50},  {1, 61},  {2, 48},  {3, 70},  {4, 72},  {65, 40},     {66, 41},
                     {67, 41}, {68, 42}, {69, 43}, {70, 99}, {71, 44}, {1000, 63.25}};
    // GPU clocks: LORM {0}, WB1 {72, 79}, WB2 {73, 77, 81, 85}, JD1 {1000};
    // memory clocks: WB1 85 and 89, WB2 90, JD1 1001.
    m.clock = {{0, 1100000000u},  {72, 1200000000u},   {79, 1450000000u},  {73, 1300000000u},
               {77, 1600000000u}, {81, 1000000000u},   {85, 1000000000u},  {89, 1200000000u},
               {90, 1750000000u}, {1000, 1350000000u}, {1001, 1750000000u}};
    // Voltages: LORM {0, 1}, WB1 {9, 18, 27, 36}, WB2 {11, 19, 27, 35}, JD1 {0}.
    m.voltage = {{0, 800},   {1, 850},   {9, 0.6875}, {18, 0.9375}, {27, 0.8125},
                 {36, 0.75}, {11, 0.75}, {19, 0.875}, {35, 0.625}};
    // The two limits differ, so an answer taken from the wrong one is seen: type 0 expects 105 and
    // type 1 expects 95.
    m.thresholdType0 = 105;
    m.thresholdType1 = 95;
    m.fans = {{.speed = 40, .rpm = 2400}, {.speed = 55, .rpm = 3100}};
    m.powerLimit = {{POWER_LIMIT_ENFORCED, 300}, {POWER_LIMIT_DEFAULT_MANAGEMENT, 250}};
    // Given in MHz, while getGpuSpec() answers in Hz: 1600 becomes 1600000000.
    m.maxClockMhz = 1600;
    // A core mask adds up the units whose bits are set, bit 0 being the first unit. 0b0111 gives 8
    // + 8 + 6 = 22 and 0b1011 gives 8 + 8 + 8 = 24; the odd 6 in the third unit is what tells the
    // two masks apart.
    m.unitCores = {8, 8, 6, 8};
    m.processes = {{.pid = 4100, .util = {1, 2, 3, 4, 5, 6, 7}, .mem = {4096, 1024, 0, 2048, 1024}}};
    // The first number is the used total and the other four are regions. The regions add up to
    // 3500, more than the total of 3000, and the expected usage is the larger figure.
    m.memUsed = {3000, 1000, 0, 2500, 0};
    m.memSize = kMemorySize;
    // Four channels make a bus of 256 bits on LORM and 128 elsewhere. The expected bandwidth is
    // the data rate times the width in bytes, divided by 1000 and cut to a whole number: on WB1
    // 19200 x 16 / 1000 = 307.2, so 307; on LORM 3733 x 32 / 1000 = 119.456, so 119.
    m.memChannels = 4;
    m.memClockMhz = 1866;  // reported to LORM hosts only
    m.memTemp = 45;
    m.edcCounters = {1, 2, 3, 4};
}

// Uses the stream's default format of six significant digits without trailing zeros, so 70 prints
// as "70" and 63.25 as "63.25". The expected strings in the tables depend on this form.
std::string text(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
}
// answer() picks among these overloads by the exact type of the value. A type that fits none
// exactly, such as double, would be ambiguous and fail to compile, and then needs an overload of
// its own.
std::string text(uint64_t v) { return std::to_string(v); }
std::string text(uint32_t v) { return std::to_string(v); }
std::string text(int v) { return std::to_string(v); }

// One answer: its state and its value as text; state -1 when the device has
// no such feature.
struct Answer {
    int state = 0;
    std::string value;
    // Both members are compared, so one EXPECT_EQ checks the state and the value together.
    bool operator==(const Answer &) const = default;
};
// gtest finds this printer through the namespace of Answer, so it has to stay in the same
// namespace as the struct.
void PrintTo(const Answer &a, std::ostream *os) { *os << "{" << a.state << ", \"" << a.value << "\"}"; }

// The value is turned into text even when the state is an error, so the tables also fix what a
// failed query leaves in the value, "0" for a number.
template <typename T>
Answer answer(const Sv<T> &sv) {
    return {static_cast<int>(sv.state), text(sv.value)};
}
const Answer kNoFeature{-1, ""};
// Fits only a numeric answer without a frame count. QZMP_NOT_SUPPORTED is 6, and entries that
// carry a " sent N" suffix spell the state out as 6 with their own text.
const Answer kUnsupported{QZMP_NOT_SUPPORTED, "0"};

// Holds references only, so the device, model and kernel must outlive it; both users build it on
// the spot for a single operation.
struct Device {
    DeviceObj &obj;
    qzsim::GpuModel &model;
    qzsim::MiscNodeKernel &kernel;
};

// One row of the main table. The fault and version tables reuse `run` through the row's name and
// bring their own expected answers.
struct Operation {
    // The key that operation() searches for, so it must stay unique and match the `op` text of the
    // driver cases.
    const char *name;
    std::function<Answer(Device &)> run;
    // Indexed by the test parameter, so the four answers have to follow the order of Chip.
    std::array<Answer, 4> expect;  // LORM, WB1, WB2, JD1
    // With -1 the answer is compared as it is. Otherwise " sent N" is added to its value, which
    // proves, for example, that a refused query on LORM sent no frame at all.
    int counted = -1;              // interface whose frames the answer shows
};

// The seven utilisation fields in order; "!" marks a field whose own state is
// not 0.
Answer gpuStatus(Device &d) {
    // The overall state and the fields' states are kept apart, because they can differ: with
    // version 2 of the interface the query succeeds with state 0, yet the last field reads "0!".
    const auto s = d.obj.gpuFeat->getGpuStatus();
    const GpuStatus &u = s.value;
    std::string v;
    for (const Sv<float> *f :
         {&u.gpuUtil, &u.engineUtil0, &u.engineUtil1, &u.engineUtil2, &u.engineUtil3, &u.engineUtil1Copy, &u.extraUtil})
        v += (v.empty() ? "" : " ") + text(f->value) + (f->state == QZMP_OK ? "" : "!");
    return {static_cast<int>(s.state), v};
}

// The pid is written only while the text is empty, so it stands once in front of the first value,
// as in "4100:1 2 3 4 5 6 7". This suits the single process that setReadings() installs; the
// fields' own states are not shown.
Answer processUtil(Device &d) {
    const auto s = d.obj.gpuFeat->getProcessUtilization(0);
    std::string v;
    for (const auto &[pid, p] : s.value)
        for (const Sv<float> *f : {&p.util1, &p.util2, &p.util3, &p.util4, &p.util5, &p.util6, &p.util7})
            v += (v.empty() ? text(pid) + ":" : " ") + text(f->value);
    return {static_cast<int>(s.state), v};
}

// Same layout as processUtil(): the total first, then the four kinds, giving "4100:4096 1024 0
// 2048 1024".
Answer processMemory(Device &d) {
    const auto s = d.obj.memoryFeat->getProcessMemoryUsage();
    std::string v;
    for (const auto &[pid, p] : s.value)
        for (const Sv<uint64_t> *f : {&p.usedTotal, &p.usedKind1, &p.usedKind2, &p.usedKind3, &p.usedKind4})
            v += (v.empty() ? text(pid) + ":" : " ") + text(f->value);
    return {static_cast<int>(s.state), v};
}

// Only the overall state is reported here; a counter that was not read shows as 0.
Answer memoryEdc(Device &d) {
    const auto s = d.obj.memoryFeat->getMemoryEdc();
    const MemoryEdc &e = s.value;
    std::string v;
    for (const Sv<uint32_t> *f : {&e.edcCounter0, &e.edcCounter1, &e.edcCounter2, &e.edcCounter3})
        v += (v.empty() ? "" : " ") + text(f->value);
    return {static_cast<int>(s.state), v};
}

// Commands of one interface that reached the node since the device was built.
size_t sent(Device &d, uint16_t id) { return d.kernel.commands(id).size(); }

// The table is built on the first call and shared by all tests after that, so a row must not keep
// anything from one run to the next. The rows run in order on one device, and the two resets read
// lists that grow in the model, so a second row that resets the GPU would have to expect "resets
// 2". Where the clock rows end in Hz, the data rate is eight times the clock in MHz on WB1, WB2
// and JD1: 2400 x 8 = 19200 on WB1. The LORM figure of 3733 is one more than twice its 1866.
const std::vector<Operation> &operations() {
    // clang-format off
    static const std::vector<Operation> ops = {
        // ---- fan
        {"fan count", [](Device &d) { return answer(d.obj.fanFeat->getFanCount()); },
         {{{0, "2"}, {0, "2"}, {0, "2"}, {0, "2"}}}},
        {"fan 1 rpm", [](Device &d) { return answer(d.obj.fanFeat->getFanRpm(1)); },
         {{{0, "3100"}, {0, "3100"}, {0, "3100"}, {0, "3100"}}}},
        {"fan 1 speed", [](Device &d) { return answer(d.obj.fanFeat->getFanSpeed(1)); },
         {{{0, "55"}, {0, "55"}, {0, "55"}, {0, "55"}}}},
        // ---- GPU
        {"gpu status", gpuStatus,
         {{{0, "37 10 20 30 40 20 5"}, {0, "37 10 20 30 40 20 5"}, {0, "37 10 20 30 40 20 5"},
           {0, "37 10 20 30 40 20 5"}}}},
        {"engine 1 utilization", [](Device &d) { return answer(d.obj.gpuFeat->getEngineUtilization(1)); },
         {{{0, "20"}, {0, "20"}, {0, "20"}, {0, "20"}}}},
        {"engine 3 utilization", [](Device &d) { return answer(d.obj.gpuFeat->getEngineUtilization(3)); },
         {{{0, "40"}, {0, "40"}, {0, "40"}, {0, "40"}}}},
        {"engine 4 utilization", [](Device &d) { return answer(d.obj.gpuFeat->getEngineUtilization(4)); },
         {{kUnsupported, kUnsupported, kUnsupported, kUnsupported}}},
        // LORM: hottest of 0-4; WB1: rounded mean of six (41.83); WB2: 3; JD1: 1000.
        {"temperature", [](Device &d) { return answer(d.obj.gpuFeat->getTemperature()); },
         {{{0, "72"}, {0, "42"}, {0, "70"}, {0, "63.25"}}}},
        {"voltage", [](Device &d) { return answer(d.obj.gpuFeat->getVoltage()); },
         {{{0, "850"}, {0, "0.9375"}, {0, "0.875"}, {0, "800"}}}},
        {"clock", [](Device &d) { return answer(d.obj.gpuFeat->getClock()); },
         {{{0, "1100000000"}, {0, "1450000000"}, {0, "1600000000"}, {0, "1350000000"}}}},
        {"max clock", [](Device &d) { return answer(d.obj.gpuFeat->getGpuSpec()); },
         {{{0, "1600000000"}, {0, "1600000000"}, {0, "1600000000"}, kUnsupported}}},
        {"process utilization", processUtil,
         {{{0, "4100:1 2 3 4 5 6 7"}, {0, "4100:1 2 3 4 5 6 7"}, {0, "4100:1 2 3 4 5 6 7"},
           {0, "4100:1 2 3 4 5 6 7"}}}},
        {"hwr event counter", [](Device &d) { return answer(d.obj.gpuFeat->getHwrEventCounter()); },
         {{{0, "7"}, {0, "7"}, {0, "7"}, {0, "7"}}}},
        {"temperature limit 0", [](Device &d) { return answer(d.obj.gpuFeat->getTemperatureLimitType0()); },
         {{{6, "0 sent 0"}, {6, "0 sent 0"}, {0, "105 sent 1"}, {0, "105 sent 1"}}}, 66},
        {"temperature limit 1", [](Device &d) { return answer(d.obj.gpuFeat->getTemperatureLimitType1()); },
         {{kUnsupported, kUnsupported, {0, "95"}, {0, "95"}}}},
        {"temperature limit 2",
         [](Device &d) {
             // A type beyond the two limits set in the model. WB2 and JD1 answer it with state 9
             // and LORM and WB1 with 6, in both cases without sending a frame.
             const uint32_t type = 2;
             return answer(d.obj.gpuFeat->getTemperatureLimit(type));
         },
         {{{6, "0 sent 0"}, {6, "0 sent 0"}, {9, "0 sent 0"}, {9, "0 sent 0"}}}, 66},
        {"mpx cores 0b0111", [](Device &d) { return answer(d.obj.gpuFeat->getMpxCoreCount(0b0111)); },
         {{kUnsupported, kUnsupported, kUnsupported, {0, "22"}}}},
        {"mpx cores 0b1011", [](Device &d) { return answer(d.obj.gpuFeat->getMpxCoreCount(0b1011)); },
         {{kUnsupported, kUnsupported, kUnsupported, {0, "24"}}}},
        {"enforced power limit",
         [](Device &d) { return answer(d.obj.gpuFeat->getPowerLimit(POWER_LIMIT_ENFORCED)); },
         {{kUnsupported, kUnsupported, kUnsupported, {0, "300"}}}},
        {"default power limit",
         [](Device &d) { return answer(d.obj.gpuFeat->getPowerLimit(POWER_LIMIT_DEFAULT_MANAGEMENT)); },
         {{kUnsupported, kUnsupported, kUnsupported, {0, "250"}}}},
        {"reset gpu",
         [](Device &d) {
             auto a = answer(d.obj.gpuFeat->resetGpu());
             // The count comes from the model, so the row proves that the reset reached the driver
             // and did so once. When the ioctl fails, the matching fault case expects "resets 0".
             a.value += " resets " + std::to_string(d.model.gpuResets.size());
             return a;
         },
         {{{0, "0 resets 1"}, {0, "0 resets 1"}, {0, "0 resets 1"}, {0, "0 resets 1"}}}},
        {"reset hw error counts",
         [](Device &d) {
             auto a = answer(d.obj.gpuFeat->resetHwErrorCounts(3));
             // Lists each recorded kind, so a wrong kind or a repeated reset would change the
             // text.
             for (uint64_t kind : d.model.hwrCounterResets) a.value += " kind " + std::to_string(kind);
             return a;
         },
         {{{0, "0 kind 3"}, {0, "0 kind 3"}, {0, "0 kind 3"}, {0, "0 kind 3"}}}},
        // ---- memory
        {"memory total", [](Device &d) { return answer(d.obj.memoryFeat->getMemoryInfo()); },
         {{{0, "17179869184"}, {0, "17179869184"}, {0, "17179869184"}, {0, "17179869184"}}}},
        // Regions 1000 + 0 + 2500 + 0 exceed the used total of 3000.
        {"memory used", [](Device &d) { return answer(d.obj.memoryFeat->getMemoryUsage()); },
         {{{0, "3500"}, {0, "3500"}, {0, "3500"}, {0, "3500"}}}},
        {"shared memory used", [](Device &d) { return answer(d.obj.memoryFeat->getSharedMemoryUsage()); },
         {{kUnsupported, kUnsupported, kUnsupported, kUnsupported}}},
        {"memory temperature", [](Device &d) { return answer(d.obj.memoryFeat->getMemoryTemperature()); },
         {{{0, "45"}, {0, "45"}, {0, "45"}, {0, "45"}}}},
        // LORM: the memory layout's 1866 MHz; WB1: 2 x max(85, 89); WB2: 4 x 90; JD1: 1001.
        {"memory clock", [](Device &d) { return answer(d.obj.memoryFeat->getMemoryClock()); },
         {{{0, "1866000000"}, {0, "2400000000"}, {0, "7000000000"}, {0, "1750000000"}}}},
        {"max memory clock", [](Device &d) { return answer(d.obj.memoryFeat->getMaxMemoryClock()); },
         {{{0, "1866000000"}, {0, "2400000000"}, {0, "7000000000"}, {0, "1750000000"}}}},
        // Four channels of 64 bits on LORM, of 32 bits elsewhere.
        {"bus width", [](Device &d) { return answer(d.obj.memoryFeat->getBusWidth()); },
         {{{0, "256"}, {0, "128"}, {0, "128"}, {0, "128"}}}},
        {"data rate", [](Device &d) { return answer(d.obj.memoryFeat->getDataRate()); },
         {{{0, "3733"}, {0, "19200"}, {0, "56000"}, {0, "14000"}}}},
        {"bandwidth", [](Device &d) { return answer(d.obj.memoryFeat->getBandwidth()); },
         {{{0, "119"}, {0, "307"}, {0, "896"}, {0, "224"}}}},
        {"memory type",
         [](Device &d) {
             // The type is an enumeration, which has no text() overload of its own, so it is
             // compared as a number: 0 on LORM and 1 on the others.
             const auto t = d.obj.memoryFeat->getMemoryType();
             return Answer{static_cast<int>(t.state), text(static_cast<uint32_t>(t.value))};
         },
         {{{0, "0"}, {0, "1"}, {0, "1"}, {0, "1"}}}},
        {"memory vendor",
         [](Device &d) {
             // The value is a string already and goes into the answer directly. If the ROM could
             // not be read it is empty, which is why that fault case expects " sent 0" with a
             // leading space.
             const auto v = d.obj.memoryFeat->getMemoryVendor();
             return Answer{static_cast<int>(v.state), v.value};
         },
         {{{0, "MemCo"}, {0, "MemCo"}, {0, "MemCo"}, {0, "MemCo"}}}},
        // The counters are read on WB2 and JD1 only, with nothing sent elsewhere.
        {"memory edc", memoryEdc,
         {{{6, "0 0 0 0 sent 0"}, {6, "0 0 0 0 sent 0"}, {0, "1 2 3 4 sent 1"}, {0, "1 2 3 4 sent 1"}}}, 64},
        {"process memory", processMemory,
         {{{0, "4100:4096 1024 0 2048 1024"}, {0, "4100:4096 1024 0 2048 1024"}, {0, "4100:4096 1024 0 2048 1024"},
           {0, "4100:4096 1024 0 2048 1024"}}}},
        // ---- internal clock: the JD1 device alone has the feature.
        {"internal clock 1001",
         [](Device &d) { return d.obj.internalFeat ? answer(d.obj.internalFeat->getClock(1001)) : kNoFeature; },
         {{kNoFeature, kNoFeature, kNoFeature, {0, "1750000000"}}}},
    };
    // clang-format on
    return ops;
}

// The reference points into the static table and stays valid for the whole run.
const Operation &operation(const std::string &name) {
    for (const auto &op : operations())
        if (name == op.name) return op;
    // A misspelt name in a driver case thus fails the test instead of leaving the case out.
    throw std::invalid_argument("no operation " + name);
}

// Driver faults: through the frame's status (7 becomes a time-out, state 14)
// or a failing ioctl (state 1), on every frame of an interface or frame by
// frame.
qzsim::Fault pass() {
    // A default Fault makes the ioctl itself fail, so letting a frame through means clearing `ret`
    // explicitly.
    qzsim::Fault f;
    f.ret = 0;
    return f;
}
// The ioctl succeeds and only the status inside the frame reports an error. Some features pass
// this on as 14, while getMemoryUsage() turns it into state 1.
qzsim::Fault status7() {
    qzsim::Fault f = pass();
    f.status = 7;
    return f;
}
qzsim::Fault ioctlFails() { return qzsim::Fault{}; }

// One change to the driver, one operation: its answer and the frames of the
// changed interface that the operation sent (those sent while the device was
// built are not counted).
struct DriverCase {
    const char *what;
    // The interface whose frames are counted after the operation. It need not be one that the
    // operation uses: with 57 broken, the WB1 "max memory clock" still answers and expects "sent
    // 0".
    uint16_t intf;
    // Runs before the device is built, so the fault also hits whatever the device reads at start.
    std::function<void(qzsim::MiscGpu &, qzsim::GpuModel &)> setup;
    // Name of a row in operations(); its `run` is used here, but not its expected answers.
    const char *op;
    std::array<Answer, 4> expect;  // LORM, WB1, WB2, JD1
};

// The fault stays in force for the interface until run() clears it, during the build as well as
// the operation.
void every(qzsim::MiscGpu &g, uint16_t id, qzsim::Fault f) { g.commandFaults[id] = f; }
// The queue is used up one frame at a time, so its length picks the reading that fails: two passes
// and then a failure hit the third. This counts from the first frame after setup, so it works only
// for interfaces that are not used while the device is built.
void frames(qzsim::MiscGpu &g, uint16_t id, std::deque<qzsim::Fault> f) { g.nextCommandFaults[id] = std::move(f); }

// Each row shows how far an operation got before it gave up. In the first one LORM and WB1 read
// several sensors, stop after 3 frames and answer 14 with value 0, not the best reading so far;
// WB2 and JD1 need one sensor and do not notice. Data read at start behaves differently: a failure
// there is remembered, and later calls answer 6 with no frame sent.
const std::vector<DriverCase> &faultCases() {
    // clang-format off
    static const std::vector<DriverCase> cases = {
        // A multi-sensor temperature stops at the failing sensor and answers it.
        {"third temperature reading fails", 56,
         [](auto &g, auto &) { frames(g, 56, {pass(), pass(), status7()}); }, "temperature",
         {{{14, "0 sent 3"}, {14, "0 sent 3"}, {0, "70 sent 1"}, {0, "63.25 sent 1"}}}},
        {"second voltage reading fails", 65, [](auto &g, auto &) { frames(g, 65, {pass(), status7()}); }, "voltage",
         {{{14, "0 sent 2"}, {14, "0 sent 2"}, {14, "0 sent 2"}, {0, "800 sent 1"}}}},
        {"second clock reading fails", 51, [](auto &g, auto &) { frames(g, 51, {pass(), status7()}); }, "clock",
         {{{0, "1100000000 sent 1"}, {14, "0 sent 2"}, {14, "0 sent 2"}, {0, "1350000000 sent 1"}}}},
        // LORM answers its memory clock from the organisation read at start.
        {"second clock reading fails", 51, [](auto &g, auto &) { frames(g, 51, {pass(), status7()}); },
         "memory clock",
         {{{0, "1866000000 sent 0"}, {14, "0 sent 2"}, {0, "7000000000 sent 1"}, {0, "1750000000 sent 1"}}}},
        {"every clock read fails", 51, [](auto &g, auto &) { every(g, 51, ioctlFails()); }, "data rate",
         {{{0, "3733 sent 0"}, {1, "0 sent 1"}, {1, "0 sent 1"}, {1, "0 sent 1"}}}},
        {"every clock read fails", 51, [](auto &g, auto &) { every(g, 51, ioctlFails()); }, "bandwidth",
         {{{0, "119 sent 0"}, {1, "0 sent 1"}, {1, "0 sent 1"}, {1, "0 sent 1"}}}},
        // The organisation is read once, at start: its failure stays.
        {"memory organisation fails at start", 57, [](auto &g, auto &) { every(g, 57, status7()); }, "bus width",
         {{{6, "0 sent 0"}, {6, "0 sent 0"}, {6, "0 sent 0"}, {6, "0 sent 0"}}}},
        {"memory organisation fails at start", 57, [](auto &g, auto &) { every(g, 57, status7()); }, "bandwidth",
         {{{6, "0 sent 0"}, {6, "0 sent 0"}, {6, "0 sent 0"}, {6, "0 sent 0"}}}},
        {"memory organisation fails at start", 57, [](auto &g, auto &) { every(g, 57, status7()); },
         "max memory clock",
         {{{6, "0 sent 0"}, {0, "2400000000 sent 0"}, {0, "7000000000 sent 0"}, {0, "1750000000 sent 0"}}}},
        {"information ROM fails at start", 32, [](auto &g, auto &) { every(g, 32, ioctlFails()); }, "memory vendor",
         {{{6, " sent 0"}, {6, " sent 0"}, {6, " sent 0"}, {6, " sent 0"}}}},
        // A failed status query shows in the fields' own states.
        {"gpu status fails", 2, [](auto &g, auto &) { every(g, 2, ioctlFails()); }, "gpu status",
         {{{1, "0! 0! 0! 0! 0! 0! 0! sent 1"}, {1, "0! 0! 0! 0! 0! 0! 0! sent 1"}, {1, "0! 0! 0! 0! 0! 0! 0! sent 1"},
           {1, "0! 0! 0! 0! 0! 0! 0! sent 1"}}}},
        {"gpu status fails", 2, [](auto &g, auto &) { every(g, 2, ioctlFails()); }, "engine 1 utilization",
         {{{6, "0 sent 1"}, {6, "0 sent 1"}, {6, "0 sent 1"}, {6, "0 sent 1"}}}},
        {"gpu status fails", 2, [](auto &g, auto &) { every(g, 2, ioctlFails()); }, "hwr event counter",
         {{{6, "0 sent 1"}, {6, "0 sent 1"}, {6, "0 sent 1"}, {6, "0 sent 1"}}}},
        {"temperature limits fail", 66, [](auto &g, auto &) { every(g, 66, status7()); }, "temperature limit 1",
         {{{6, "0 sent 0"}, {6, "0 sent 0"}, {14, "0 sent 1"}, {14, "0 sent 1"}}}},
        {"power limit fails", 72, [](auto &g, auto &) { every(g, 72, status7()); }, "enforced power limit",
         {{{6, "0 sent 0"}, {6, "0 sent 0"}, {6, "0 sent 0"}, {14, "0 sent 1"}}}},
        {"gpu capability fails", 60, [](auto &g, auto &) { every(g, 60, status7()); }, "mpx cores 0b0111",
         {{{6, "0 sent 0"}, {6, "0 sent 0"}, {6, "0 sent 0"}, {14, "0 sent 1"}}}},
        {"gpu capability fails", 60, [](auto &g, auto &) { every(g, 60, status7()); }, "max clock",
         {{{6, "0 sent 1"}, {6, "0 sent 1"}, {6, "0 sent 1"}, {6, "0 sent 0"}}}},
        {"memory usage fails", 3, [](auto &g, auto &) { every(g, 3, status7()); }, "memory used",
         {{{1, "0 sent 1"}, {1, "0 sent 1"}, {1, "0 sent 1"}, {1, "0 sent 1"}}}},
        {"memory temperature fails", 63, [](auto &g, auto &) { every(g, 63, status7()); }, "memory temperature",
         {{{14, "0 sent 1"}, {14, "0 sent 1"}, {14, "0 sent 1"}, {14, "0 sent 1"}}}},
        {"fan speed fails", 54, [](auto &g, auto &) { every(g, 54, status7()); }, "fan 1 rpm",
         {{{14, "0 sent 1"}, {14, "0 sent 1"}, {14, "0 sent 1"}, {14, "0 sent 1"}}}},
        // A driver that never gets ready: five connect attempts, then a failure.
        {"process utilization never connects", 30, [](auto &, auto &m) { m.procUtilBusyAttempts = 5; },
         "process utilization", {{{1, " sent 5"}, {1, " sent 5"}, {1, " sent 5"}, {1, " sent 5"}}}},
        {"gpu reset fails", 29, [](auto &g, auto &) { every(g, 29, ioctlFails()); }, "reset gpu",
         {{{1, "0 resets 0 sent 1"}, {1, "0 resets 0 sent 1"}, {1, "0 resets 0 sent 1"}, {1, "0 resets 0 sent 1"}}}},
    };
    // clang-format on
    return cases;
}

// A driver that lists interface `id` at version `v` only.
void onlyVersion(qzsim::MiscGpu &g, uint16_t id, uint8_t v) {
    // Changes the driver's list in place and does nothing if the interface is not in it. run()
    // puts the full list back before the next case.
    for (auto &e : g.entries)
        if (e.id == id) e.minVersion = e.maxVersion = v;
}

// With an older version a query either still works with less data or is refused. For the
// capability at version 1, LORM, WB1 and WB2 still get the maximum clock, while the core count on
// JD1 sends its one frame and then answers 6 because the record lacks the units.
const std::vector<DriverCase> &olderVersionCases() {
    // clang-format off
    static const std::vector<DriverCase> cases = {
        // Version 2 of the status has no further utilisation.
        {"gpu status version 2", 2, [](auto &g, auto &) { onlyVersion(g, 2, 2); }, "gpu status",
         {{{0, "37 10 20 30 40 20 0! sent 1"}, {0, "37 10 20 30 40 20 0! sent 1"}, {0, "37 10 20 30 40 20 0! sent 1"},
           {0, "37 10 20 30 40 20 0! sent 1"}}}},
        // Version 1 of the capability has no per-unit cores.
        {"gpu capability version 1", 60, [](auto &g, auto &) { onlyVersion(g, 60, 1); }, "max clock",
         {{{0, "1600000000 sent 1"}, {0, "1600000000 sent 1"}, {0, "1600000000 sent 1"}, {6, "0 sent 0"}}}},
        {"gpu capability version 1", 60, [](auto &g, auto &) { onlyVersion(g, 60, 1); }, "mpx cores 0b0111",
         {{{6, "0 sent 0"}, {6, "0 sent 0"}, {6, "0 sent 0"}, {6, "0 sent 1"}}}},
        {"process utilization version 1", 30, [](auto &g, auto &) { onlyVersion(g, 30, 1); }, "process utilization",
         {{{0, "4100:1 2 3 4 5 6 0 sent 2"}, {0, "4100:1 2 3 4 5 6 0 sent 2"}, {0, "4100:1 2 3 4 5 6 0 sent 2"},
           {0, "4100:1 2 3 4 5 6 0 sent 2"}}}},
        // Version 1 of the memory temperature: the hottest of 8 regions on
        // WB1, of 12 on WB2, none elsewhere.
        {"memory temperature version 1", 63,
         [](auto &g, auto &m) {
             // Pinned to version 1, LORM and JD1 answer 6 without sending a frame.
             onlyVersion(g, 63, 1);
             m.memTemps[3] = {50, 52, 51, 49};
             // Region 9 lies past the 8 that WB1 looks at but within the 12 of WB2. So WB1 answers
             // 52, the hottest value in region 3, and WB2 answers 60.
             m.memTemps[9] = {60, 0, 0, 0};
         },
         "memory temperature", {{{6, "0 sent 0"}, {0, "52 sent 1"}, {0, "60 sent 1"}, {6, "0 sent 0"}}}},
        // Version 1 of the EDC counters: sums over 24 entries.
        {"memory edc version 1", 64,
         [](auto &g, auto &m) {
             onlyVersion(g, 64, 1);
             // With the same record in each of the 24 entries the sums are 24 x 1, 24 x 2, 24 x 3
             // and 24 x 4, hence "24 48 72 96".
             m.edcEntries.fill({1, 2, 3, 4});
         },
         "memory edc",
         {{{6, "0 0 0 0 sent 0"}, {6, "0 0 0 0 sent 0"}, {0, "24 48 72 96 sent 1"}, {0, "24 48 72 96 sent 1"}}}},
    };
    // clang-format on
    return cases;
}

// Runs each test body once per chip, with a fresh node, kernel and model every time. The chip
// decides only the family and the model's architecture; the readings stay the same.
class FeatureOps : public ::testing::TestWithParam<Chip> {
protected:
    FeatureOps() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = family(), .misc = {0}});
        node.install(kernel);
        auto &gpu = kernel->gpu(0);
        gpu.offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(61, 1, 1);
        // These two handlers answer version 2 of interface 8 and version 1 of interface 32, the
        // highest versions offered in the line above.
        gpu.handle(8, 2, description).handle(32, 1, infoRom);
        // The cast works only while the model's architectures are numbered like the families, from
        // 1 for LORM to 4 for JD1.
        model->arch = static_cast<qzsim::GpuModel::Arch>(family());
        setReadings(*model);
        model->attach(gpu);
    }

    // Families start at 1 and Chip at 0, so LORM is 1 and JD1 is 4. The same number is expected as
    // the architecture in the device's cuid.
    unsigned family() const { return static_cast<unsigned>(GetParam()) + 1; }

    // Builds the node's one device; the request log then starts empty.
    std::shared_ptr<DeviceObj> build(DeviceManager &dm) {
        // Returns null if the start or the listing fails or if the node does not show exactly one
        // device, so the callers check the result first.
        if (dm.init().state != QZMP_OK) return nullptr;
        const auto list = dm.listDevice();
        if (list.state != QZMP_OK || list.value.size() != 1) return nullptr;
        auto device = dm.getDevice(list.value[0]).value;
        // Must come after getDevice(): frames sent while the device reads its fixed data would
        // otherwise be counted, and the "sent 0" answers of the start-up cases would not hold.
        kernel->clearLog();
        return device;
    }

    // Each case on a device built anew after the driver was changed.
    void run(const std::vector<DriverCase> &cases) {
        auto &gpu = kernel->gpu(0);
        // A copy and not a reference, because onlyVersion() edits the entries in place.
        const auto offered = gpu.entries;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ": " + c.op);
            // Everything a former case did to the interface list, the faults and the busy counter
            // is undone before the next setup. Other model fields that a setup writes, such as
            // memTemps, keep their values for the later cases of the same run.
            gpu.entries = offered;
            gpu.commandFaults.clear();
            gpu.nextCommandFaults.clear();
            model->procUtilBusyAttempts = 0;
            c.setup(gpu, *model);
            // A new manager for each case makes the device read its start-up data again under the
            // changed driver; a device kept from an earlier case would still hold the old answers.
            DeviceManager dm;
            const auto device = build(dm);
            // A fatal assertion returns from run(), so the remaining cases are not tried once a
            // device cannot be built.
            ASSERT_TRUE(device);
            Device d{*device, *model, *kernel};
            Answer got = operation(c.op).run(d);
            // Added to every driver case, unlike the main table, where `counted` decides. The
            // suffix comes last, after text that the operation itself adds, as in "0 resets 0 sent
            // 1".
            got.value += " sent " + std::to_string(sent(d, c.intf));
            EXPECT_EQ(got, c.expect[GetParam()]);
        }
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    std::shared_ptr<qzsim::GpuModel> model = std::make_shared<qzsim::GpuModel>();
};

TEST_P(FeatureOps, EveryOperationAnswersFromTheDriver) {
    DeviceManager dm;
    const auto device = build(dm);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->getCuid().arch, family());
    ASSERT_TRUE(device->fanFeat && device->gpuFeat && device->memoryFeat);
    // All rows share the one device and model, so what one row changes in the model is visible to
    // those after it.
    for (const auto &op : operations()) {
        Device d{*device, *model, *kernel};
        // Cleared before each row, so the count below belongs to this operation alone.
        kernel->clearLog();
        Answer got = op.run(d);
        if (op.counted >= 0) got.value += " sent " + std::to_string(sent(d, static_cast<uint16_t>(op.counted)));
        EXPECT_EQ(got, op.expect[GetParam()]) << op.name;
    }
}

TEST_P(FeatureOps, DriverFailuresReachTheCaller) { run(faultCases()); }

TEST_P(FeatureOps, OlderInterfaceVersionsAnswerAsTheirRecordsAllow) { run(olderVersionCases()); }

TEST_P(FeatureOps, CreatesTheChipVariants) {
    DeviceManager dm;
    const auto device = build(dm);
    ASSERT_TRUE(device);
    const Chip chip = GetParam();
    // shared_ptr converts to bool only explicitly, hence the double negation. A true entry means
    // that the device is, or derives from, that chip's class.
    const std::array<bool, 4> physical{
        !!std::dynamic_pointer_cast<LormPhysicalDevice>(device), !!std::dynamic_pointer_cast<Wb1PhysicalDevice>(device),
        !!std::dynamic_pointer_cast<Wb2PhysicalDevice>(device), !!std::dynamic_pointer_cast<Jd1PhysicalDevice>(device)};
    const std::array<bool, 4> gpu{!!std::dynamic_pointer_cast<LormGpuFeatObj>(device->gpuFeat),
                                  !!std::dynamic_pointer_cast<Wb1GpuFeatObj>(device->gpuFeat),
                                  !!std::dynamic_pointer_cast<Wb2GpuFeatObj>(device->gpuFeat),
                                  !!std::dynamic_pointer_cast<Jd1GpuFeatObj>(device->gpuFeat)};
    // LORM keeps the generic memory feature.
    const std::array<bool, 4> memory{!std::dynamic_pointer_cast<Wb1MemoryFeatObj>(device->memoryFeat) &&
                                         !std::dynamic_pointer_cast<Wb2MemoryFeatObj>(device->memoryFeat) &&
                                         !std::dynamic_pointer_cast<Jd1MemoryFeatObj>(device->memoryFeat),
                                     !!std::dynamic_pointer_cast<Wb1MemoryFeatObj>(device->memoryFeat),
                                     !!std::dynamic_pointer_cast<Wb2MemoryFeatObj>(device->memoryFeat),
                                     !!std::dynamic_pointer_cast<Jd1MemoryFeatObj>(device->memoryFeat)};
    // Checks the classes of the other chips too, so an object that also derived from a second
    // chip's class would fail in that column. For LORM, the memory entry is true only when none of
    // the three special classes matches.
    for (size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(physical[c], c == chip) << kChipNames[c];
        EXPECT_EQ(gpu[c], c == chip) << kChipNames[c];
        EXPECT_EQ(memory[c], c == chip) << kChipNames[c];
    }
    // The same rule as the kNoFeature entries of "internal clock 1001", checked here on the
    // pointer itself.
    EXPECT_EQ(!!device->internalFeat, chip == JD1);
}

// The values have to cover all of Chip, since each chip's column in the tables is checked only
// when its parameter runs.
INSTANTIATE_TEST_SUITE_P(Chips, FeatureOps, ::testing::Values(LORM, WB1, WB2, JD1),
                         [](const ::testing::TestParamInfo<Chip> &info) { return kChipNames[info.param]; });

}  // namespace
}  // namespace feate2e
