// The per-device performance monitor: samples one counter group at a time
// through the performance-monitor engine and computes the C interface's
// metrics from two samples.
//
//   PerfMonitor monitor(intId);           // nothing reaches the driver yet
//   monitor.startPfm(&code, 1);           // configures and starts the dumper
//   monitor.getPfmSample(sample, &code);  // cumulative counters and cycles
//   monitor.getPfmMetrics(&entry, s1, s2);
//   monitor.stopPfm(&code);               // stops and clears the dumper
//   monitor.end();                        // the library that made it ends
//
// Calls on one monitor are serialised by its own lock: a device's operations
// may come from several threads at once, and the dumper and the running totals
// are used by one at a time.  The firmware of a GPU is one for every monitor of
// it, its start and stop are one command that starts it when it is stopped
// and stops it when it runs, and it takes its commands in order: so the
// monitor of a library that has ended must never send it another, or it would
// stop (or start again) the sampling of the next library's monitor of the
// same GPU.  end() stops it for good; a stop the driver would not take there
// is owed to the firmware, and the GPU's next start sends it before its own
// command (see end()).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "include/qzml.h"
#include "src/pfm_engine.h"
#include "src/pfm_sample.h"

namespace qzml {

// The engine each monitor made from now on drives: `factory`'s for the GPU (empty: the
// library's, makePfmEngine); the test harness replaces it.  Returns the one it replaces.
using PfmEngineFactory = std::function<std::unique_ptr<PfmEngine>(uint32_t gpuIndex)>;
PfmEngineFactory setPfmEngineFactory(PfmEngineFactory factory);

class PerfMonitor {
public:
    // `gpuIndex` is the device's internal id, used unchanged as the engine's
    // GPU index: the driver numbers misc nodes and render nodes alike.
    // `renderNodes`: the share of render nodes of the device's start-up, for the
    // library's engine (see makePfmEngine).
    explicit PerfMonitor(uint32_t gpuIndex, std::shared_ptr<pfm::proto::SharedRenderNodes> renderNodes = nullptr);
    PerfMonitor(uint32_t gpuIndex, std::unique_ptr<PfmEngine> engine);
    ~PerfMonitor();
    PerfMonitor(const PerfMonitor &) = delete;
    PerfMonitor &operator=(const PerfMonitor &) = delete;

    bool isStarted() const;
    int32_t group() const;

    // 0 when the group already runs, 12 when another one does; otherwise the
    // whole configuration from scratch.  A failed start leaves the dumper
    // cleared.
    void startPfm(QzmlReturn *code, uint32_t group);
    // Stops the firmware and clears the dumper; 0 also when nothing runs.
    void stopPfm(QzmlReturn *code);
    // Fills `sample` with the counters of the running group, accumulated since
    // the monitor was made; the sample and the totals stay as they were after
    // a failure.
    void getPfmSample(PfmSample *sample, QzmlReturn *code);
    // Fills the entry's status and, when computed, its value.
    void getPfmMetrics(QzmlPfmMetric *entry, const PfmSample &sample1, const PfmSample &sample2);
    // The end of the library that made the monitor, at its last shut-down: a
    // running dumper is stopped and cleared as by stopPfm (its lines logged as
    // a stop's), after the call on the monitor in progress, if any.  A stop the
    // driver refuses reached no firmware, and no newer library runs before the
    // shut-down returns: it is sent once more.  One that is refused again, or
    // that went out but was not seen to finish, leaves the firmware sampling
    // into the engine's memory, or maybe so: the engine, its memory with it, is
    // handed to the next start of a monitor of the same GPU index, which sends
    // the stop still owed before anything else and lets the engine go once a
    // later command of the GPU is seen to finish.  From then on nothing
    // reaches this monitor's engine: a start answers 999, a stop 0, a sample
    // 999 as for a monitor that does not run (logged the same); metrics are
    // computed as before.  Throws nothing, and allocates nothing but its lines.
    void end() noexcept;

private:
    struct Dump {
        uint32_t cells = 0;
        uint32_t samplesPerCell = 0;
    };

    // The chips of the monitor, by the engine's arch type, and the counter of each of
    // their groups (ids of the chips' counter tables).
    static constexpr uint32_t kArchWb2 = 3;
    static constexpr uint32_t kArchJd1 = 4;
    static constexpr uint32_t kWb2Group0Counter = 33;
    static constexpr uint32_t kWb2Group1Counter = 110;
    static constexpr uint32_t kJd1Group0Counter = 2010;
    static constexpr uint32_t kJd1Group1Counter = 1797;
    static constexpr uint32_t kBytesPerInstance = 1048576;  // 1 MiB of samples per cell

    // An ended monitor's engine that the firmware may still write into (see end()).
    struct EndedEngine {
        uint32_t gpuIndex = 0;
        std::unique_ptr<PfmEngine> engine;
        bool stopSent = false;  // the stop went out but was not seen to finish; else it is still owed
    };
    using EndedEngines = std::list<EndedEngine>;
    class PendingEnded;
    // The ended engines of every GPU, in the order their monitors ended, moved in and out
    // by splices (nothing is made or freed) under a lock of their own that nothing else
    // is done under.  handOver moves every entry of `engines` in; takeEnded moves those of
    // a GPU out.
    struct EndedList;
    static EndedList &endedList() noexcept;
    static void handOver(EndedEngines &engines) noexcept;
    static EndedEngines takeEnded(uint32_t gpuIndex) noexcept;

    void init(QzmlReturn *code);
    std::vector<PfmEngine::Place> getCounterConfigs(QzmlReturn *code, uint32_t group);
    void addPfmCoreConfig(QzmlReturn *code, const std::vector<PfmEngine::Place> &configs);
    void setGlobalConfig(QzmlReturn *code);
    // Fills `values` with the flat records of every cell's samples (see
    // PfmEngine::parse, with the ids of `counterIds_`), every pause through `pauses`.
    Dump getDataFromController(std::vector<uint32_t> *values, QzmlReturn *code, const PfmEngine::Pauses &pauses);
    void releaseSampleBuffers();
    // stopPfm's work, under the lock `held` (its lines are stopPfm's); `stopped` receives
    // the engine's stop's result before anything is logged.
    void stopPfm(QzmlReturn *code, const std::lock_guard<std::mutex> &held, uint32_t *stopped);
    // A new counter map with an entry of 0 for each counter of the chip.
    std::shared_ptr<PfmCounterMap> initPfmSampleValue(QzmlReturn *code);
    double computeBusyMetric(const PfmSample &sample1, const PfmSample &sample2, uint32_t *status) const;
    double computeGroup0Metric(const PfmSample &sample1, const PfmSample &sample2, uint32_t *status) const;
    double counterRate(const PfmSample &sample1, const PfmSample &sample2, uint32_t counter, uint64_t units,
                       uint32_t *status) const;

    mutable std::mutex mutex_;  // held by every public operation
    const uint32_t gpuIndex_;
    int32_t group_ = -1;
    bool started_ = false;
    bool ended_ = false;  // by end(): the engine is not used again
    // The engine's last stop went out but was not seen to finish: its memory is kept
    // until a later command of the GPU is (see stopPfm and end()).
    bool stopUnseen_ = false;
    uint64_t totalCycles_ = 0;
    // The totals of the last sample; none before the first one.
    std::shared_ptr<PfmCounterMap> totalCounters_;
    uint32_t arch_ = 0;
    std::unique_ptr<PfmEngine> engine_;  // null once end() handed it over
    // One entry, made with the monitor, that end() hands the engine over in: so the
    // end makes nothing.
    EndedEngines handedOver_;
    bool parserReady_ = false;
    std::vector<uint32_t> counterIds_;  // ascending, each once
    // The dumper's cells, asked at the first sample after a start (only a start changes
    // them) and kept until the next start or stop.
    std::vector<PfmEngine::Cell> cells_;
    bool cellsKnown_ = false;
    // Kept from sample to sample until the dumper is cleared: one dump buffer per cell of
    // the last sample, never cleared (a parse reads only the bytes its dump wrote), the
    // lengths of the last dumps and the parsed samples.
    std::vector<std::unique_ptr<char[]>> buffers_;
    std::vector<char *> bufferAt_;  // the buffers' addresses, in the same order
    std::vector<uint32_t> lengths_;
    std::vector<uint32_t> values_;
};

}  // namespace qzml
