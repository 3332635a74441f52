/*
 * Gives callers the counter dumper as a thin shell around a heap-allocated implementation object,
 * which it owns through a raw pointer and to which it forwards nearly all calls with their return
 * codes unchanged. The reads differ only in where their pauses come from: the member functions
 * pass host::hookPauses(), while the free functions at the end take the pauses from their caller
 * and reach the implementation through of(). The usual order is init, the configuration setters,
 * startPfm, repeated dumps and then stopPfm.
 */
#include "src/pfm/dumper/pfm_counter_dumper.h"

#include <utility>

#include "src/pfm/dumper/pfm_counter_dumper_impl.h"

namespace pfm {

PfmCounterDumper::PfmCounterDumper(uint32_t gpuIndex) : impl_(new PfmCounterDumpImpl(gpuIndex)) {}
PfmCounterDumper::~PfmCounterDumper() { delete impl_; }
// Ownership moves by stealing the pointer. The source is left with a null impl_, so afterwards it
// may only be destroyed or assigned to: the forwarding calls dereference impl_ without a check.
PfmCounterDumper::PfmCounterDumper(PfmCounterDumper &&other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }
PfmCounterDumper &PfmCounterDumper::operator=(PfmCounterDumper &&other) noexcept {
    // Without this test a self-move would delete the implementation and then keep the dangling
    // pointer.
    if (this != &other) {
        delete impl_;
        impl_ = other.impl_;
        // Both dumpers would otherwise delete the same implementation in their destructors.
        other.impl_ = nullptr;
    }
    return *this;
}

uint32_t PfmCounterDumper::init() { return impl_->init(); }
// Goes straight to the protocol class and never touches impl_, so the count does not depend on
// this dumper's GPU or on init having run.
uint32_t PfmCounterDumper::getGpuNumber(uint32_t &count) { return proto::PfmProtocol::getGpuNumber(count); }
PfmArchType PfmCounterDumper::archType() { return impl_->archType(); }
uint32_t PfmCounterDumper::gpuId() const { return impl_->gpuId(); }
uint32_t PfmCounterDumper::getGpuCoreNum(uint32_t &count) const { return impl_->getGpuCoreNum(count); }
uint32_t PfmCounterDumper::gpuCoreGetAvailableWrapperMask(uint32_t core, uint32_t &mask) const {
    return impl_->gpuCoreGetAvailableWrapperMask(core, mask);
}
uint32_t PfmCounterDumper::gpuCoreGetAvailableWrappers(uint32_t core, std::vector<uint32_t> &out) const {
    return impl_->gpuCoreGetAvailableWrappers(core, out);
}
uint32_t PfmCounterDumper::setPfmGlobalConfig(const PfmGlobalConfig &config) {
    return impl_->setPfmGlobalConfig(config);
}
uint32_t PfmCounterDumper::addPfmCoreConfig(const PfmCoreConfig &config) { return impl_->addPfmCoreConfig(config); }
uint32_t PfmCounterDumper::removePfmCoreConfig(uint32_t coreId) { return impl_->removePfmCoreConfig(coreId); }
const std::vector<PfmCoreConfig> &PfmCounterDumper::pfmCoreConfigs() const { return impl_->pfmCoreConfigs(); }
uint32_t PfmCounterDumper::setPfmMssConfig(const PfmMssConfig &config) { return impl_->setPfmMssConfig(config); }
const PfmMssConfig &PfmCounterDumper::pfmMssConfig() const { return impl_->pfmMssConfig(); }
uint32_t PfmCounterDumper::sendMssConfigs() { return impl_->sendMssConfigs(); }
uint32_t PfmCounterDumper::startPfm() { return impl_->startPfm(); }
uint32_t PfmCounterDumper::stopPfm() { return impl_->stopPfm(); }
uint32_t PfmCounterDumper::triggerPfmDumpOnce() { return impl_->triggerPfmDumpOnce(); }
uint32_t PfmCounterDumper::updatePfmStatus() { return 0; }
std::vector<PfmInstanceCell> PfmCounterDumper::getAllInstanceCells() const { return impl_->getAllInstanceCells(); }
uint32_t PfmCounterDumper::getInstanceNumber() const { return impl_->getInstanceNumber(); }
uint32_t PfmCounterDumper::dumpInstance(const PfmInstanceCell &cell, void *out, uint32_t length, bool &full,
                                        bool &overrun) {
    return impl_->dumpInstance(cell, out, length, full, overrun, host::hookPauses());
}
// Builds the cell from its parts with 0 as its last field, the group. The implementation then
// finds the ring by cell.key(), exactly as for a cell passed in whole.
uint32_t PfmCounterDumper::dumpInstance(uint32_t core, uint32_t wrapper, uint32_t instance, void *out, uint32_t length,
                                        bool &full, bool &overrun) {
    return impl_->dumpInstance(PfmInstanceCell{core, wrapper, instance, 0}, out, length, full, overrun,
                               host::hookPauses());
}
PfmInstanceStatus PfmCounterDumper::getInstanceStatus(const PfmInstanceCell &cell) {
    return impl_->getInstanceStatus(cell);
}
uint32_t PfmCounterDumper::getCMSStatus() { return impl_->getCMSStatus(); }
uint32_t PfmCounterDumper::getMMUStatus() { return impl_->getMMUStatus(); }
uint32_t PfmCounterDumper::clearPfmConfig() { return impl_->clearPfmConfig(); }

// Has to be called before init succeeds, because the share is taken in by rebuilding the protocol
// object; later calls are ignored.
void shareRenderNodes(PfmCounterDumper &dumper, std::shared_ptr<proto::SharedRenderNodes> nodes) {
    PfmCounterDumper::PfmCounterDumpImpl::of(dumper).shareRenderNodes(std::move(nodes));
}

uint32_t dumpInstance(PfmCounterDumper &dumper, const PfmInstanceCell &cell, void *out, uint32_t length, bool &full,
                      bool &overrun, const host::Pauses &pauses) {
    return PfmCounterDumper::PfmCounterDumpImpl::of(dumper).dumpInstance(cell, out, length, full, overrun, pauses);
}
// The arrays are indexed by a cell's position among all `count` cells, not relative to `from`, so
// a caller can continue after a stop with the same arrays.
size_t dumpInstances(PfmCounterDumper &dumper, const PfmInstanceCell *cells, size_t count, size_t from,
                     char *const *outs, uint32_t length, uint32_t *lengths, bool &overrun, const host::Pauses &pauses) {
    return PfmCounterDumper::PfmCounterDumpImpl::of(dumper).dumpInstances(cells, count, from, outs, length, lengths,
                                                                          overrun, pauses);
}

}  // namespace pfm
