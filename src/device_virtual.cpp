// The virtual-GPU operations of the API device: the mediated-device types of a
// GPU, its active virtual GPUs, and the devices of those virtual GPUs, built on
// demand and kept in the device's virtual-device cache.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/fol/device_manager.h"
#include "platform/fol/device_object.h"
#include "sdk/log.h"
#include "src/device.h"
#include "src/qzml_def.h"

namespace qzml {

namespace {

// These operations belong to the device object and log as its other ones do.
constexpr const char *kSource = "device.cpp";

// The operation and line come from the caller, because __func__ and __LINE__ taken here would name
// this helper in each log line.
qzsdk::LogRecord errorUnder(const char *operation, int line) {
    return qzsdk::LogRecord(kSource, static_cast<uint32_t>(line), operation, qzsdk::LOG_ERROR);
}

// Ties consumeMv() to this source name, so that callers pass only their line.
template <typename T>
T consume(const qzmp::Sv<T> &sv, QzmlReturn *code, int line) {
    return consumeMv(sv, code, kSource, line);
}

// A count handed to the C side in eight bits: a larger number reads 255 rather
// than wrapping round to a small one.
uint8_t saturated(uint64_t n) { return static_cast<uint8_t>(std::min<uint64_t>(n, 255)); }

// False with the mapped code and the log line when a platform result failed.
bool stateOk(uint32_t state, QzmlReturn *code, const char *operation, int line) {
    // The code is left alone on success; a caller whose work ends there sets QZML_SUCCESS itself.
    if (state == qzmp::QZMP_OK) return true;
    errorUnder(operation, line) << "Mv error, state = " << state;
    *code = toQzmlReturn(state);
    return false;
}

// A null object is treated like a device without the feature: both log, set "not supported" and
// return null. Callers need to test only the returned pointer, and the code is not touched when
// the feature is there.
std::shared_ptr<qzmp::VirtualFeatObj> virtualFeature(const std::shared_ptr<qzmp::DeviceObj> &object, QzmlReturn *code,
                                                     const char *operation, int line) {
    auto feat = object ? object->virtualFeat : nullptr;
    if (!feat) {
        errorUnder(operation, line) << "Feat not supported !";
        *code = QZML_ERROR_NOT_SUPPORTED;
    }
    return feat;
}

// A text member cut to its C field; false after a failed member.
template <size_t N>
bool copyMember(const qzmp::Sv<std::string> &member, char (&field)[N], QzmlReturn *code) {
    // The operation name is spelled out since __func__ would give copyMember, while the log is
    // meant to name the conversion.
    if (!stateOk(member.state, code, "toQzmlVirtType", __LINE__)) return false;
    // One byte is kept for the terminator: a field of 16 takes at most 15 characters, and a longer
    // text is cut without an error.
    const size_t n = std::min(member.value.size(), N - 1);
    std::memcpy(field, member.value.data(), n);
    field[n] = '\0';
    return true;
}

// Converts in platform order. A failed query gives an empty list; a failed element gives the
// records before it together with its code, so the list is complete only on success.
std::vector<QzmlVirtType> convertTypes(const qzmp::Sv<std::vector<qzmp::MdevVirtType>> &types, QzmlReturn *code,
                                       const char *operation) {
    std::vector<QzmlVirtType> out;
    if (!stateOk(types.state, code, operation, __LINE__)) return out;
    for (const auto &type : types.value) {
        // Each element reports into its own variable, fresh for every round, so the caller's code
        // is written once with the final result.
        QzmlReturn converted = QZML_SUCCESS;
        const QzmlVirtType record = toQzmlVirtType(type, &converted);
        if (converted != QZML_SUCCESS) {
            *code = converted;
            return out;
        }
        out.push_back(record);
    }
    *code = QZML_SUCCESS;
    return out;
}

}  // namespace

// Copies the three texts first and then the numbers. Any member that fails returns the untouched
// zero record instead of the partly filled one.
QzmlVirtType toQzmlVirtType(const qzmp::MdevVirtType &type, QzmlReturn *code) {
    QzmlVirtType zero;
    std::memset(&zero, 0, sizeof zero);
    QzmlVirtType out = zero;
    if (!copyMember(type.typeId, out.typeId, code)) return zero;
    if (!copyMember(type.name, out.name, code)) return zero;
    if (!copyMember(type.deviceApi, out.deviceApi, code)) return zero;

    // Pairs each platform number with its C field so that one loop can check them all alike; a
    // further number needs only a row here. The pointers refer to type and out, and are used only
    // within this call.
    const struct {
        const qzmp::Sv<uint32_t> *member;
        uint32_t *field;
    } numbers[] = {
        {&type.maxResolutionWidth, &out.maxResolutionWidth},
        {&type.maxResolutionHeight, &out.maxResolutionHeight},
        {&type.frameBuffer, &out.frameBuffer},
        {&type.maxEncodeNum, &out.maxEncodeNum},
        {&type.maxDecodeNum, &out.maxDecodeNum},
        {&type.maxInstances, &out.maxInstances},
        {&type.maxVirtualDisplay, &out.maxVirtualDisplay},
    };
    for (const auto &n : numbers) {
        *n.field = consume(*n.member, code, __LINE__);
        // The first failure in table order decides the code, so a bad width is reported before a
        // bad frame buffer.
        if (*code != QZML_SUCCESS) return zero;
    }
    *code = QZML_SUCCESS;
    return out;
}

// Counts the entries without converting them. A type with a failed member still counts here,
// although getSupportedVirtualTypes() would stop at it, so the two can differ.
uint8_t Device::countSupportedVirtualTypes(QzmlReturn *code) {
    const auto feat = virtualFeature(deviceObj_, code, __func__, __LINE__);
    if (!feat) return 0;
    const auto types = feat->getSupportedVirtTypes();
    if (!stateOk(types.state, code, __func__, __LINE__)) return 0;
    *code = QZML_SUCCESS;
    // 300 types, for instance, are reported as 255.
    return saturated(types.value.size());
}

uint8_t Device::countAvailableVirtualTypes(QzmlReturn *code) {
    const auto feat = virtualFeature(deviceObj_, code, __func__, __LINE__);
    if (!feat) return 0;
    const auto types = feat->getAvailableVirtTypes();
    if (!stateOk(types.state, code, __func__, __LINE__)) return 0;
    *code = QZML_SUCCESS;
    return saturated(types.value.size());
}

// Asks the device object itself and not its virtual feature, so the count does not depend on that
// feature being present.
uint8_t Device::countActiveVirtualDevices(QzmlReturn *code) {
    const auto cuids = deviceObj_->getVirtDevCuids();
    if (!stateOk(cuids.state, code, __func__, __LINE__)) return 0;
    *code = QZML_SUCCESS;
    return saturated(cuids.value.size());
}

uint8_t Device::countMaxVirtualDevices(const std::string &typeId, QzmlReturn *code) {
    const auto feat = virtualFeature(deviceObj_, code, __func__, __LINE__);
    // The limit is narrowed only through saturated(), so a limit of 256 reads 255 and not 0.
    // Without the feature the answer is 0 and the code is already set.
    return feat ? saturated(consume(feat->findVirtType(typeId), code, __LINE__)) : 0;
}

uint8_t Device::countAvailableVirtualDevices(const std::string &typeId, QzmlReturn *code) {
    const auto feat = virtualFeature(deviceObj_, code, __func__, __LINE__);
    return feat ? saturated(consume(feat->getAvailableInstances(typeId), code, __LINE__)) : 0;
}

std::vector<QzmlVirtType> Device::getSupportedVirtualTypes(QzmlReturn *code) {
    const auto feat = virtualFeature(deviceObj_, code, __func__, __LINE__);
    if (!feat) return {};
    return convertTypes(feat->getSupportedVirtTypes(), code, __func__);
}

// Differs from getSupportedVirtualTypes() only in the list it asks the feature for; errors and
// partial lists behave the same.
std::vector<QzmlVirtType> Device::getAvailableVirtualTypes(QzmlReturn *code) {
    const auto feat = virtualFeature(deviceObj_, code, __func__, __LINE__);
    if (!feat) return {};
    return convertTypes(feat->getAvailableVirtTypes(), code, __func__);
}

// Resolves each active key to its device and reads the UUID from the description. It is all or
// nothing: one device that fails discards the UUIDs gathered so far, unlike the type lists, which
// keep their partial result.
std::vector<std::string> Device::getActiveVirtualDeviceUuids(QzmlReturn *code) {
    const auto cuids = deviceObj_->getVirtDevCuids();
    if (!stateOk(cuids.state, code, __func__, __LINE__)) return {};
    std::vector<std::string> uuids;
    for (const auto &cuid : cuids.value) {
        // Tested inside the loop, so a GPU with no active virtual devices answers success and an
        // empty list even without a manager.
        if (!deviceManager_) {
            *code = QZML_ERROR_UNKNOWN;
            return {};
        }
        const auto object = deviceManager_->getDevice(cuid);
        if (!stateOk(object.state, code, __func__, __LINE__)) return {};
        if (!object.value) {
            *code = QZML_ERROR_UNKNOWN;
            return {};
        }
        uuids.push_back(object.value->getDevDesc()->uuid);
    }
    *code = QZML_SUCCESS;
    return uuids;
}

// Reads the single type that the feature reports for this device. A missing feature, a failed
// query and a failed member all return a zero record, so only the code tells them apart.
QzmlVirtType Device::getVirtType(QzmlReturn *code) {
    QzmlVirtType zero;
    std::memset(&zero, 0, sizeof zero);
    const auto feat = virtualFeature(deviceObj_, code, __func__, __LINE__);
    if (!feat) return zero;
    const auto type = feat->getVirtType();
    if (!stateOk(type.state, code, __func__, __LINE__)) return zero;
    return toQzmlVirtType(type.value, code);
}

// Goes through three stages: the cache by UUID, a search of the active virtual devices for that
// UUID, and the creation and caching of a new API device with this one as its parent.
std::shared_ptr<Device> Device::initializeVirtualDevice(const std::string &uuid, QzmlReturn *code) {
    // Looked up and kept under the lock, found and made out of it, since that
    // logs: two callers asking for one UUID at once get one device, the one
    // kept first.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto cached = virtualDevices_.find(uuid);
        if (cached != virtualDevices_.end()) return cached->second;
    }

    const auto cuids = deviceObj_->getVirtDevCuids();
    if (!stateOk(cuids.state, code, __func__, __LINE__)) return nullptr;
    if (!deviceManager_) {
        *code = QZML_ERROR_UNKNOWN;
        return nullptr;
    }
    // Points into cuids.value, which stays unchanged until the method returns, so the pointer is
    // still good after the loop.
    const qzmp::DevCuid *match = nullptr;
    for (const auto &cuid : cuids.value) {
        const auto object = deviceManager_->getDevice(cuid);
        // A failed lookup ends the whole search with its code, even if a later key would have
        // matched. A null object with an OK state is merely passed over by the test below.
        if (!stateOk(object.state, code, __func__, __LINE__)) return nullptr;
        // The UUID text as the caller gave it: no case folding, byte for byte.
        if (object.value && object.value->getDevDesc()->uuid == uuid) {
            match = &cuid;
            break;
        }
    }
    if (match == nullptr) {
        *code = QZML_ERROR_NOT_FOUND;
        return nullptr;
    }
    // Fetched again because the object in the loop lives for one round only. The virtual device
    // may have gone in between, so any failure at this point is reported as not found.
    const auto object = deviceManager_->getDevice(*match);
    if (object.state != qzmp::QZMP_OK || !object.value) {
        *code = QZML_ERROR_NOT_FOUND;
        return nullptr;
    }
    // shared_from_this() requires that this device is itself held by a shared_ptr. The given UUID
    // becomes the key; it equals the one in the description, as the search matched it exactly.
    auto device = Device::create(uuid, shared_from_this(), qzmp::DEV_TYPE_MDEV, object.value, deviceManager_);
    *code = QZML_SUCCESS;
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace() leaves an existing entry in place and returns it. If callers A and B both built a
    // device for one UUID and A stored first, B's is dropped and B receives A's.
    return virtualDevices_.emplace(uuid, std::move(device)).first->second;
}

// Returns 0 when the feature is missing, so the code has to be read before the id is used.
uint32_t Device::getVgpuId(QzmlReturn *code) {
    const auto feat = virtualFeature(deviceObj_, code, __func__, __LINE__);
    return feat ? consume(feat->getVgpuId(), code, __LINE__) : 0;
}

}  // namespace qzml
