// The topology operations of the API device: PCI topology level, network
// adapters and peer-to-peer capability, each through the device's topology
// feature.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fol/device_object.h"
#include "sdk/log.h"
#include "src/device.h"
#include "src/qzml_def.h"

namespace qzml {

namespace {

// The device's operations log under the device's source name and their own
// operation name, wherever their code lives.
constexpr const char *kTopologySource = "device.cpp";

template <typename Feature>
bool haveFeature(const Feature &feature, const char *operation, QzmlReturn *code) {
    if (feature) return true;
    QZ_LOG_AT(kTopologySource, __LINE__, operation, qzsdk::LOG_ERROR) << "Feat not supported !";
    *code = QZML_ERROR_NOT_SUPPORTED;
    return false;
}

}  // namespace

uint32_t Device::getTopologyLevel(const std::string &sbdf, const std::string &otherSbdf, QzmlReturn *code,
                                  qzmp::linux_::TopologyReads *reads) {
    // One address twice needs no feature and is never asked of the platform.
    if (sbdf == otherSbdf) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return 0;
    }
    const auto topology = deviceObj_->topologyFeat;
    if (!haveFeature(topology, __func__, code)) return 0;
    return static_cast<uint32_t>(
        consumeMv(topology->getTopologyLevel(sbdf, otherSbdf, reads), code, kTopologySource, __LINE__));
}

std::vector<std::string> Device::getNicDevices(QzmlReturn *code) {
    const auto topology = deviceObj_->topologyFeat;
    if (!haveFeature(topology, __func__, code)) return {};
    return consumeMv(topology->getNicDevices(), code, kTopologySource, __LINE__);
}

uint32_t Device::getP2pStatus(uint64_t intId, uint64_t otherIntId, uint32_t capability, QzmlReturn *code) {
    const auto topology = deviceObj_->topologyFeat;
    if (!haveFeature(topology, __func__, code)) return 0;
    const qzmp::QueryP2pStatusParam param{intId, otherIntId, capability};
    return static_cast<uint32_t>(consumeMv(topology->getP2pStatus(param), code, kTopologySource, __LINE__));
}

}  // namespace qzml
