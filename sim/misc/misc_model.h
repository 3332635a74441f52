// A per-GPU model behind the simulated misc node: what the driver of one GPU
// knows about its status, clocks, power, thermal sensors, fans, memory, ECC
// and virtual GPUs, and the resets asked of it, answered in protocol-1
// command frames.
//
//   auto model = std::make_shared<qzsim::GpuModel>();
//   model->arch = qzsim::GpuModel::Jd1;         // chooses the reading formats
//   model->temperature[0] = 45.5;                // sensor 0, degrees
//   model->attach(kernel->gpu(0));               // offers and answers its ids
//
// Frames are decoded and encoded here from their byte layouts; readings are
// written in the format the chip family's driver uses.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "sim/misc/misc_node.h"

namespace qzsim {

class GpuModel : public std::enable_shared_from_this<GpuModel> {
public:
    enum Arch : uint32_t { Unknown = 0, Lorm = 1, Wb1 = 2, Wb2 = 3, Jd1 = 4 };
    Arch arch = Wb2;

    // GPU status.
    uint32_t gpuUtil = 0;
    std::array<uint32_t, 4> engineUtil{};  // engine types 0 to 3
    uint32_t extraUtil = 0;
    uint32_t hwrEvents = 0;
    std::vector<uint64_t> hwrCounterResets;  // counter types reset, in order
    std::vector<uint32_t> gpuResets;         // container flag of each GPU reset
    uint32_t deviceResets = 0;               // device resets served; they change no value

    // Readings per sensor / domain.
    std::map<uint32_t, double> temperature;  // degrees
    std::map<uint32_t, uint64_t> clock;      // Hz
    std::map<uint32_t, uint32_t> power;
    std::map<uint32_t, uint32_t> powerLimit;  // by limit type
    std::map<uint32_t, double> voltage;
    double thresholdType0 = 0, thresholdType1 = 0;  // degrees

    struct Fan {
        uint32_t speed = 0;
        uint32_t rpm = 0;
    };
    std::vector<Fan> fans;

    // Performance state; empty: the driver leaves the word untouched.
    std::optional<uint32_t> pstate = 0;

    // Capabilities: version 1 bytes and the per-unit core counts.
    uint8_t capByte = 0, capWord = 0;
    uint16_t maxClockMhz = 0;
    std::vector<uint8_t> unitCores;
    std::optional<uint8_t> reportedUnits;  // count byte, when not the size

    // Processes on the GPU.
    struct Process {
        uint32_t pid = 0;
        std::array<uint32_t, 7> util{};
        std::array<uint64_t, 5> mem{};  // total, kinds 1 to 4
    };
    std::vector<Process> processes;
    int procUtilBusyAttempts = 0;  // phase-0 requests answered "not ready"
    uint32_t procUtilBusyStatus = 0;

    // Device memory.
    std::array<uint64_t, 5> memUsed{};  // total, kinds 1 to 4
    uint64_t memSize = 0;
    uint8_t memChannels = 0;
    uint16_t memClockMhz = 0;
    std::array<std::array<uint32_t, 4>, 12> memTemps{};  // per region, degrees
    uint32_t memTemp = 0;                                // degrees
    std::array<std::array<uint8_t, 4>, 24> edcEntries{};
    std::array<uint32_t, 4> edcCounters{};

    // ECC.
    uint32_t eccMode = 0;
    uint8_t eccPending = 0;
    uint32_t retiredCount0 = 0, retiredCount1 = 0;
    struct RetiredPage {
        uint64_t word0 = 0, word1 = 0;
    };
    std::vector<RetiredPage> retired;
    struct PendingPage {
        uint32_t word0 = 0;
        uint64_t word1 = 0, word2 = 0;
    };
    std::vector<PendingPage> pending;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint64_t> eccErrors;
    std::vector<uint32_t> eccCleared;  // counter types cleared, in order

    // Virtual GPUs by id.
    struct Vgpu {
        uint32_t util = 0;
        uint64_t total = 0, used = 0;
    };
    std::map<uint32_t, Vgpu> vgpus;

    // Lists every interface of the model with its versions and answers them.
    void attach(MiscGpu &gpu);
};

}  // namespace qzsim
