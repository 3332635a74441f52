// The implementation behind pfm::PfmCounterDumper.
#pragma once

#include <map>
#include <memory>

#include "src/pfm/common/pfm_type_convertor.h"
#include "src/pfm/dumper/pfm_buffer_manager.h"
#include "src/pfm/dumper/pfm_counter_dumper.h"
#include "src/pfm/platform/pfm_protocol.h"

namespace pfm {

class PfmCounterDumper::PfmCounterDumpImpl {
public:
    enum State : uint32_t { Idle = 0, Running = 1, Stopped = 2, Configured = 3 };

    explicit PfmCounterDumpImpl(uint32_t gpuIndex);
    // The implementation behind a dumper (the library's own reads go through it).
    static PfmCounterDumpImpl &of(PfmCounterDumper &dumper) { return *dumper.impl_; }
    ~PfmCounterDumpImpl();
    PfmCounterDumpImpl(const PfmCounterDumpImpl &) = delete;
    PfmCounterDumpImpl &operator=(const PfmCounterDumpImpl &) = delete;

    uint32_t init();
    // The protocol of a dumper that has not opened its GPU yet is made again with the
    // share; nothing changes once it has.
    void shareRenderNodes(std::shared_ptr<proto::SharedRenderNodes> nodes);
    PfmArchType archType();
    uint32_t gpuId() const { return gpuIndex_; }
    uint32_t getGpuCoreNum(uint32_t &count) const;
    uint32_t gpuCoreGetAvailableWrapperMask(uint32_t core, uint32_t &mask) const;
    uint32_t gpuCoreGetAvailableWrappers(uint32_t core, std::vector<uint32_t> &out) const;

    uint32_t setPfmGlobalConfig(const PfmGlobalConfig &config);
    uint32_t addPfmCoreConfig(const PfmCoreConfig &config);
    uint32_t removePfmCoreConfig(uint32_t coreId);
    const std::vector<PfmCoreConfig> &pfmCoreConfigs() const { return cores_; }
    uint32_t setPfmMssConfig(const PfmMssConfig &config);
    const PfmMssConfig &pfmMssConfig() const { return mss_; }

    uint32_t applyConfigs();
    uint32_t sendMssConfigs();
    uint32_t startPfm();
    uint32_t stopPfm();
    uint32_t triggerPfmDumpOnce();
    uint64_t getTriggerConfig();

    std::vector<PfmInstanceCell> getAllInstanceCells() const;
    uint32_t getInstanceNumber() const;
    uint32_t dumpInstance(const PfmInstanceCell &cell, void *out, uint32_t length, bool &full, bool &overrun,
                          const host::Pauses &pauses);
    size_t dumpInstances(const PfmInstanceCell *cells, size_t count, size_t from, char *const *outs, uint32_t length,
                         uint32_t *lengths, bool &overrun, const host::Pauses &pauses);
    PfmInstanceStatus getInstanceStatus(const PfmInstanceCell &cell) const;
    uint32_t getCMSStatus() const { return cmsStatus_; }
    uint32_t getMMUStatus() const { return mmuStatus_; }
    uint32_t clearPfmConfig();

    static uint32_t getMaxInstanceCountPerCore(PfmArchType arch);

    State state() const { return state_; }

private:
    // Drops the buffer manager and every cell that points into it.
    void dropBuffers();
    // The cell's ring; null when it has none.  The entry after the last one found is
    // looked at first, here; the others by ringElsewhere.
    PfmInstaceRingbuffer *ringOf(const PfmInstanceCell &cell) {
        const size_t at = nextCell_ < cells_.size() ? nextCell_ : 0;  // wraps round to the first
        if (at < cells_.size() && cells_[at].key == cell.key()) {
            nextCell_ = at + 1;
            return cells_[at].ring;
        }
        return ringElsewhere(cell);
    }
    PfmInstaceRingbuffer *ringElsewhere(const PfmInstanceCell &cell);
    // Takes a ring for the cell and describes it for the firmware; 1 when there is no room.
    uint32_t addInstance(const PfmInstanceCell &cell, uint32_t driverWrapper, uint32_t driverInstance,
                         uint32_t groupWord, bool withStride, std::vector<proto::ProtoInstanceConfig> &out);

    uint32_t gpuIndex_;
    std::unique_ptr<proto::PfmProtocol> protocol_;
    std::unique_ptr<proto::PfmTypeConvertor> convertor_;
    PfmGlobalConfig global_{};
    proto::PfmProtocol::PfmMemDesc memDesc_{};
    std::vector<PfmCoreConfig> cores_;
    PfmMssConfig mss_{};
    // The ring of each configured cell by the cell's key, in the order they were
    // configured, which is the order of getAllInstanceCells: a sample dumps its cells
    // in that order, so the entry after the last one found is looked at first.
    struct CellRing {
        uint32_t key;
        PfmInstaceRingbuffer *ring;
    };
    std::vector<CellRing> cells_;
    size_t nextCell_ = 0;
    State state_ = Idle;
    std::unique_ptr<PfmBufferManger> buffers_;
    std::map<PfmInstanceCell, PfmInstanceStatus> statuses_;
    uint32_t cmsStatus_ = 0;
    uint32_t mmuStatus_ = 0;
    bool initialized_ = false;
    bool mssSent_ = false;
};

}  // namespace pfm
