// The C functions of the device-to-device links.  Before any driver query the
// C layer checks, in this order and as each function needs: that the device
// (and the remote device) has links, that the link number lies below the
// device's number of links, and that the link is up.  Those checks write
// nothing; past them, a number or record written whatever the code gets the 0
// of a failed query before the query, so a query that ends on a throw (a
// released kernel access, memory running out) leaves the same.
//
// Every function runs through linkCall (upLinkCall and peerCall add the
// link-up and the two-device checks): its arguments checked, its device
// resolved once and held for the whole call, then its checks and its query on
// that one object.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "src/c_outputs.h"
#include "src/capi.h"
#include "src/device.h"
#include "src/device_c_routines.h"
#include "src/handles.h"
#include "src/library.h"

namespace {

using qzml::Device;

constexpr unsigned int kCapabilities = 2;
constexpr unsigned int kCounterTypes = 6;
constexpr uint32_t kLinkDown = QZML_QZLINK_STATE_DOWN;

// 3 when an argument is refused; otherwise what `ask` answers on the device
// behind the handle, or the code of a handle that resolves to none.
template <typename Ask>
QzmlReturn linkCall(QzmlDevice *device, bool argumentsValid, Ask ask) {
    if (device == nullptr || !argumentsValid) return QZML_ERROR_INVALID_ARGUMENT;
    const auto object = qzml::resolve(device);
    if (!object) return object.code;
    return ask(*object);
}

// 0 when the device has links; its code or 4 otherwise.
QzmlReturn linksPresent(Device &device) {
    bool supported = false;
    const QzmlReturn code = qzml::isQzLinkSupported(device, &supported);
    if (code != QZML_SUCCESS) return code;
    return supported ? QZML_SUCCESS : QZML_ERROR_NOT_SUPPORTED;
}

// The link description of a device that has links.
QzmlReturn linkSpec(Device &device, QzmlQzLinkSpec *spec) {
    const QzmlReturn present = linksPresent(device);
    if (present != QZML_SUCCESS) return present;
    std::memset(spec, 0, sizeof *spec);
    QzmlReturn code = QZML_SUCCESS;
    *spec = device.getQzLinkSpec(&code);
    return code;
}

// The state of one link as the driver gives it, after the link checks.  The
// driver's states other than down need not be enumerators of QzmlQzLinkState,
// so the value travels as a plain number.
// `written`, when given, is the caller's variable: set to down just before
// the device is asked, then to its answer.
QzmlReturn linkState(Device &device, unsigned int link, uint32_t *state, QzmlQzLinkState *written = nullptr) {
    const QzmlReturn present = linksPresent(device);
    if (present != QZML_SUCCESS) return present;
    QzmlQzLinkSpec spec;
    std::memset(&spec, 0, sizeof spec);
    const QzmlReturn specCode = linkSpec(device, &spec);
    if (specCode != QZML_SUCCESS) return specCode;
    if (link >= spec.linkNum) return QZML_ERROR_INVALID_ARGUMENT;
    if (written != nullptr) *written = QZML_QZLINK_STATE_DOWN;
    QzmlReturn code = QZML_SUCCESS;
    *state = device.getQzLinkState(&code, link);
    // The driver's states other than down need not be enumerators.
    if (written != nullptr) std::memcpy(written, state, sizeof *state);
    return code;
}

// 0 when the link is up; its code, or 7 for a link that is down.
QzmlReturn linkUp(Device &device, unsigned int link) {
    uint32_t state = kLinkDown;
    const QzmlReturn code = linkState(device, link, &state);
    if (code != QZML_SUCCESS) return code;
    return state == kLinkDown ? QZML_ERROR_NOT_FOUND : QZML_SUCCESS;
}

// Both devices have links, and the remote's internal id.  The remote handle
// is resolved before either device is asked anything.
QzmlReturn peerOf(Device &device, QzmlDevice *remote, uint64_t *peerIntId) {
    const auto other = qzml::resolve(remote);
    if (!other) return other.code;
    QzmlReturn code = linksPresent(device);
    if (code != QZML_SUCCESS) return code;
    code = linksPresent(*other);
    if (code != QZML_SUCCESS) return code;
    const uint64_t id = other->getIntId(&code);
    if (code != QZML_SUCCESS) return code;
    // The peer travels as 32 bits.
    *peerIntId = static_cast<uint32_t>(id);
    return QZML_SUCCESS;
}

// linkCall for a function of one link that must be up: `ask` runs once the
// link checks passed.
template <typename Ask>
QzmlReturn upLinkCall(QzmlDevice *device, unsigned int link, bool argumentsValid, Ask ask) {
    return linkCall(device, argumentsValid, [&](Device &object) {
        const QzmlReturn up = linkUp(object, link);
        if (up != QZML_SUCCESS) return up;
        return ask(object);
    });
}

// linkCall for a function of two devices: `ask` gets the remote's internal id
// once both devices passed their checks.
template <typename Ask>
QzmlReturn peerCall(QzmlDevice *device, QzmlDevice *remote, bool argumentsValid, Ask ask) {
    return linkCall(device, remote != nullptr && argumentsValid, [&](Device &object) {
        uint64_t peer = 0;
        const QzmlReturn checked = peerOf(object, remote, &peer);
        if (checked != QZML_SUCCESS) return checked;
        return ask(object, peer);
    });
}

}  // namespace

QzmlReturn qzml::capi::qzmlDeviceGetQzLinkSpec(QzmlDevice *device, QzmlQzLinkSpec *spec) {
    return linkCall(device, spec != nullptr, [&](Device &object) { return linkSpec(object, spec); });
}

QzmlReturn qzml::capi::qzmlDeviceGetQzLinkState(QzmlDevice *device, unsigned int link, QzmlQzLinkState *state) {
    return linkCall(device, state != nullptr, [&](Device &object) {
        uint32_t value = kLinkDown;
        // Written whenever the device was asked, whatever the code.
        return linkState(object, link, &value, state);
    });
}

QzmlReturn qzml::capi::qzmlDeviceGetQzLinkCapStatus(QzmlDevice *device, unsigned int link, unsigned int capability,
                                                    unsigned int *status) {
    return linkCall(device, status != nullptr && capability < kCapabilities, [&](Device &object) {
        uint32_t state = kLinkDown;
        const QzmlReturn stateCode = linkState(object, link, &state);
        if (stateCode != QZML_SUCCESS) return stateCode;
        *status = 0;
        if (state == kLinkDown) return QZML_SUCCESS;
        QzmlReturn code = QZML_SUCCESS;
        *status = object.getQzLinkCapStatus(&code, link, capability);
        return code;
    });
}

QzmlReturn qzml::capi::qzmlDeviceGetQzLinkErrorCounter(QzmlDevice *device, unsigned int link, unsigned int counterType,
                                                       unsigned long long *count) {
    return linkCall(device, count != nullptr && counterType < kCounterTypes, [&](Device &object) {
        *count = 0;
        QzmlReturn code = QZML_SUCCESS;
        *count = object.getQzLinkErrCounter(&code, link, counterType);
        return code;
    });
}

QzmlReturn qzml::capi::qzmlDeviceResetQzLinkErrorCounter(QzmlDevice *device, unsigned int link) {
    return linkCall(device, true, [&](Device &object) {
        QzmlReturn code = QZML_SUCCESS;
        object.resetQzLinkErrCounter(&code, link);
        return code;
    });
}

QzmlReturn qzml::capi::qzmlDeviceGetQzLinkSerdesStatus(QzmlDevice *device, unsigned int link,
                                                       unsigned long long *status) {
    return upLinkCall(device, link, status != nullptr, [&](Device &object) {
        *status = 0;
        QzmlReturn code = QZML_SUCCESS;
        const auto words = object.getQzLinkSerdesStatus(&code, link);
        *status = static_cast<unsigned long long>(words[0]) | static_cast<unsigned long long>(words[1]) << 32;
        return code;
    });
}

QzmlReturn qzml::capi::qzmlDeviceStartQzLinkPerf(QzmlDevice *device, unsigned int link, unsigned int *measurementId) {
    return upLinkCall(device, link, measurementId != nullptr, [&](Device &object) {
        QzmlReturn code = QZML_SUCCESS;
        const uint32_t id = object.startQzLinkPerf(link, &code);
        if (code == QZML_SUCCESS) *measurementId = id;
        return code;
    });
}

QzmlReturn qzml::capi::qzmlDeviceGetQzLinkBandWidthData(QzmlDevice *device, unsigned int link,
                                                        unsigned int measurementId, QzmlQzLinkBandWidthData *data) {
    return upLinkCall(device, link, data != nullptr, [&](Device &object) {
        QzmlReturn code = QZML_SUCCESS;
        const QzmlQzLinkBandWidthData counters = object.getQzLinkBandWidthData(link, measurementId, &code);
        if (code == QZML_SUCCESS) *data = counters;
        return code;
    });
}

QzmlReturn qzml::capi::qzmlDeviceStopQzLinkPerf(QzmlDevice *device, unsigned int link, unsigned int measurementId) {
    return upLinkCall(device, link, true, [&](Device &object) {
        QzmlReturn code = QZML_SUCCESS;
        object.stopQzLinkPerf(link, measurementId, &code);
        return code;
    });
}

QzmlReturn qzml::capi::qzmlDeviceGetQzLinkRemoteDevice(QzmlDevice *device, unsigned int link, QzmlDevice **remote) {
    return upLinkCall(device, link, remote != nullptr, [&](Device &object) {
        QzmlReturn code = QZML_SUCCESS;
        const uint64_t intId = object.getQzLinkRemoteDevIntId(&code, link);
        if (code != QZML_SUCCESS) return code;
        const auto library = qzml::lockLiveLibrary();
        if (!library) return QZML_ERROR_UNKNOWN;
        return qzml::getDeviceHandleByInternalId(*library, intId, remote);
    });
}

QzmlReturn qzml::capi::qzmlDeviceCountQzLinkLayouts(QzmlDevice *device, QzmlDevice *remote, unsigned int *count) {
    return peerCall(device, remote, count != nullptr, [&](Device &object, uint64_t peer) {
        QzmlReturn code = QZML_SUCCESS;
        const auto layouts = object.getQzLinkLayouts(&code, peer);
        if (code == QZML_SUCCESS) *count = static_cast<unsigned int>(layouts.size());
        return code;
    });
}

QzmlReturn qzml::capi::qzmlDeviceGetQzLinkLayouts(QzmlDevice *device, QzmlDevice *remote, unsigned int count,
                                                  QzmlQzLinkLayout *layouts) {
    return peerCall(device, remote, layouts != nullptr, [&](Device &object, uint64_t peer) {
        QzmlReturn code = QZML_SUCCESS;
        const auto list = object.getQzLinkLayouts(&code, peer);
        if (code != QZML_SUCCESS) return code;
        return qzml::copyToFront(list, count, layouts);
    });
}

QzmlReturn qzml::capi::qzmlDeviceCountQzLinkShortestPaths(QzmlDevice *device, QzmlDevice *remote,
                                                          unsigned int *pathCount, unsigned int *pathLength) {
    return peerCall(device, remote, pathCount != nullptr && pathLength != nullptr, [&](Device &object, uint64_t peer) {
        QzmlReturn code = QZML_SUCCESS;
        const auto paths = object.getQzLinkShortestPathDevIntIds(&code, peer);
        if (code != QZML_SUCCESS) return code;
        *pathCount = static_cast<unsigned int>(paths.size());
        *pathLength = paths.empty() ? 0u : static_cast<unsigned int>(paths.front().size());
        return QZML_SUCCESS;
    });
}

QzmlReturn qzml::capi::qzmlDeviceGetQzLinkShortestPaths(QzmlDevice *device, QzmlDevice *remote, unsigned int pathCount,
                                                        unsigned int pathLength, QzmlDevice **paths) {
    return peerCall(device, remote, paths != nullptr, [&](Device &object, uint64_t peer) {
        QzmlReturn code = QZML_SUCCESS;
        const auto list = object.getQzLinkShortestPathDevIntIds(&code, peer);
        if (code != QZML_SUCCESS) return code;
        if (list.size() > pathCount) return QZML_ERROR_INSUFFICIENT_SIZE;
        for (const auto &path : list)
            if (path.size() > pathLength) return QZML_ERROR_INSUFFICIENT_SIZE;
        const auto library = qzml::lockLiveLibrary();
        if (!library) return QZML_ERROR_UNKNOWN;
        for (size_t i = 0; i < list.size(); ++i) {
            for (size_t j = 0; j < list[i].size(); ++j) {
                const QzmlReturn found =
                    qzml::getDeviceHandleByInternalId(*library, list[i][j], &paths[i * pathLength + j]);
                if (found != QZML_SUCCESS) return found;
            }
        }
        return QZML_SUCCESS;
    });
}
