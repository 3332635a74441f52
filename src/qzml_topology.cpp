// The C functions of the Device family on topology: the PCI topology level
// between two devices or two addresses, peer-to-peer capability, the host's
// network adapters and the library's devices at a given level from a GPU.
// A number written whatever the code gets the 0 of a failed query before the
// query, so a query that ends on a throw (a released kernel access, memory
// running out) leaves the same.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/topology_reads.h"
#include "src/capi.h"
#include "src/device.h"
#include "src/handles.h"
#include "src/library.h"
#include "src/pci_text.h"
#include "src/text_args.h"

namespace {

constexpr unsigned kHighestTopologyLevel = 5;

// A checked address in one spelling: lower case, the domain widened to eight
// digits, so 0000:3B:00.0 and 00000000:3b:00.0 name one function.
std::string canonicalAddress(const std::string &text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t colon = out.find(':');
    if (colon < 8) out.insert(0, 8 - colon, '0');
    return out;
}

// The packed addresses of the library's other devices whose level from this
// device is `level`.  `locked` tells whether the device's handle could be
// locked, so the count may be written; `count`, when given, is set to 0 then.
// Each PCI function's attributes are read once for all the pairs.
QzmlReturn collectByLevel(QzmlDevice *device, unsigned level, std::vector<uint64_t> &kept, bool &locked,
                          unsigned int *count = nullptr) {
    locked = false;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    locked = true;
    if (count != nullptr) *count = 0;
    {
        auto library = qzml::lockLiveLibrary();
        if (!library) return QZML_ERROR_UNKNOWN;
        QzmlPciInfo own;
        if (const QzmlReturn code = qzml::capi::qzmlDeviceGetPciInfo(device, &own); code != QZML_SUCCESS) return code;
        const std::string ownText = own.sbdf;
        const uint64_t ownSbdf = qzml::pciSbdfToUint64(ownText);
        qzmp::linux_::TopologyReads readOnce;
        for (const uint64_t sbdf : library->getDeviceSbdfs()) {
            if (sbdf == ownSbdf) continue;
            QzmlReturn code = QZML_SUCCESS;
            const uint32_t found = object->getTopologyLevel(ownText, qzmp::sbdfToString(sbdf), &code, &readOnce);
            if (code != QZML_SUCCESS) return code;
            if (found == level) kept.push_back(sbdf);
        }
    }
    return QZML_SUCCESS;
}

}  // namespace

QzmlReturn qzml::capi::qzmlDeviceGetTopologyLevel(QzmlDevice *device, QzmlDevice *device2,
                                                  QzmlDeviceTopologyLevel *level) {
    if (device == nullptr || device2 == nullptr || level == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlPciInfo first, second;
    if (const QzmlReturn code = capi::qzmlDeviceGetPciInfo(device, &first); code != QZML_SUCCESS) return code;
    if (const QzmlReturn code = capi::qzmlDeviceGetPciInfo(device2, &second); code != QZML_SUCCESS) return code;
    const std::string a = first.sbdf, b = second.sbdf;
    if (canonicalAddress(a) == canonicalAddress(b)) return QZML_ERROR_NOT_SUPPORTED;
    *level = QZML_TOPOLOGY_BOARD;
    QzmlReturn code = QZML_SUCCESS;
    *level = static_cast<QzmlDeviceTopologyLevel>(object->getTopologyLevel(a, b, &code));
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetPciDeviceTopology(QzmlDevice *device, const char *address1, const char *address2,
                                                      QzmlDeviceTopologyLevel *level) {
    if (device == nullptr || address1 == nullptr || address2 == nullptr || level == nullptr)
        return QZML_ERROR_INVALID_ARGUMENT;
    if (!qzml::boundedText(address1) || !qzml::boundedText(address2)) return QZML_ERROR_INVALID_ARGUMENT;
    if (!qzml::checkSbdfFormat(address1) || !qzml::checkSbdfFormat(address2)) return QZML_ERROR_INVALID_ARGUMENT;
    // One function however its address is spelt: the platform would call it
    // the same device, a level that the C interface does not give.
    if (canonicalAddress(address1) == canonicalAddress(address2)) return QZML_ERROR_NOT_SUPPORTED;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    *level = QZML_TOPOLOGY_BOARD;
    QzmlReturn code = QZML_SUCCESS;
    *level = static_cast<QzmlDeviceTopologyLevel>(object->getTopologyLevel(address1, address2, &code));
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetP2PStatus(QzmlDevice *device, QzmlDevice *device2, unsigned int capability,
                                              unsigned int *status) {
    if (status == nullptr || capability > 1 || device2 == nullptr || device == nullptr)
        return QZML_ERROR_INVALID_ARGUMENT;
    auto first = qzml::resolve(device);
    auto second = qzml::resolve(device2);
    if (!first) return first.code;
    if (!second) return second.code;
    QzmlReturn code = QZML_SUCCESS;
    const uint32_t firstType = first->getType(&code);
    const uint32_t secondType = second->getType(&code);
    if (firstType == qzmp::DEV_TYPE_MDEV || secondType == qzmp::DEV_TYPE_MDEV) return QZML_ERROR_NOT_SUPPORTED;
    if (firstType != qzmp::DEV_TYPE_PHY || secondType != qzmp::DEV_TYPE_PHY) {
        *status = 2;
        return QZML_SUCCESS;
    }
    const uint64_t firstId = first->getIntId(&code);
    const uint64_t secondId = second->getIntId(&code);
    *status = 0;
    *status = first->getP2pStatus(firstId, secondId, capability, &code);
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceCountPciNicDevices(QzmlDevice *device, unsigned int *count) {
    if (device == nullptr || count == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    *count = 0;
    QzmlReturn code = QZML_SUCCESS;
    const auto addresses = object->getNicDevices(&code);
    *count = code == QZML_SUCCESS ? static_cast<unsigned int>(addresses.size()) : 0u;
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetPciNicDeviceSbdf(QzmlDevice *device, unsigned int count, unsigned int entryLength,
                                                     char *addresses) {
    if (device == nullptr || addresses == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    if (count == 0 || entryLength == 0) return QZML_ERROR_INSUFFICIENT_SIZE;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const auto found = object->getNicDevices(&code);
    if (code != QZML_SUCCESS) return code;
    if (found.empty()) return QZML_ERROR_NOT_FOUND;
    if (count < found.size()) return QZML_ERROR_INSUFFICIENT_SIZE;
    for (const auto &text : found)
        if (text.size() + 1 > entryLength) return QZML_ERROR_INSUFFICIENT_SIZE;
    std::memset(addresses, 0, static_cast<size_t>(count) * entryLength);
    for (size_t k = 0; k < found.size(); ++k)
        std::memcpy(addresses + k * entryLength, found[k].data(), found[k].size());
    return QZML_SUCCESS;
}

QzmlReturn qzml::capi::qzmlDeviceCountDeviceByTopologyLevel(QzmlDevice *device, unsigned int level,
                                                            unsigned int *count) {
    if (device == nullptr || count == nullptr || level > kHighestTopologyLevel) return QZML_ERROR_INVALID_ARGUMENT;
    std::vector<uint64_t> kept;
    bool locked = false;
    const QzmlReturn code = collectByLevel(device, level, kept, locked, count);
    if (locked) *count = static_cast<unsigned int>(kept.size());
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetDeviceByTopologyLevel(QzmlDevice *device, unsigned int level, unsigned int count,
                                                          QzmlDevice **devices) {
    if (device == nullptr || devices == nullptr || level > kHighestTopologyLevel) return QZML_ERROR_INVALID_ARGUMENT;
    std::vector<uint64_t> kept;
    bool locked = false;
    if (const QzmlReturn code = collectByLevel(device, level, kept, locked); code != QZML_SUCCESS) return code;
    if (count < kept.size()) return QZML_ERROR_INSUFFICIENT_SIZE;
    auto library = qzml::lockLiveLibrary();
    if (!library) return QZML_ERROR_UNKNOWN;
    for (size_t k = 0; k < kept.size(); ++k) {
        if (const QzmlReturn code = qzml::getDeviceHandleByBusId(*library, kept[k], &devices[k]); code != QZML_SUCCESS)
            return code;
    }
    return QZML_SUCCESS;
}
