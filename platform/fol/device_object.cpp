/*
 * Answers the queries that device classes share, from what init gathered or by asking the core
 * model. init gets the core model from the model manager, stores the description, firmware
 * versions and serial number, runs initFeatObjs and sets the initialised flag last. Most queries
 * check that flag first and answer QZMP_NOT_INITIALIZED while it is clear. Operations on
 * performance state, reset and the event buffer are further limited to whole GPUs.
 */
#include "platform/fol/device_object.h"

#include <utility>

#include "platform/cml/common/device_model_table.h"
#include "platform/cml/linux/fs_helper.h"
#include "platform/cml/model_manager.h"
#include "sdk/log.h"

// The lines of getDeviceName, under its name.
#define QZ_DEVICE_NAME_LOG(level) QZ_LOG_AT(__FILE_NAME__, __LINE__, "getDeviceName", (level))

namespace qzmp {

namespace {

constexpr char kParamFile[] = "/etc/qzparams";
constexpr char kTargetEnvLine[] = "envType: 0";
constexpr char kTargetEnvModelName[] = "VR6403";

}  // namespace

// Compares whole lines, so extra spaces or a trailing carriage return make a line differ. For
// "a\nenvType: 0" the first pass compares "a", the second starts at 2 and compares the ten
// characters up to the end, which match. An unreadable file gives the same false as a missing
// line.
bool hasParamLine(const std::string &line, linux_::StartUpAnswers *answers) {
    std::string text;
    if (linux_::FsHelper::read(kParamFile, text, answers) < 0) return false;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        // The last line may lack a newline; it then ends with the text, and the step past `end`
        // below finishes the loop.
        if (end == std::string::npos) end = text.size();
        if (text.compare(begin, end - begin, line) == 0 && end - begin == line.size()) return true;
        begin = end + 1;
    }
    return false;
}

DeviceObj::DeviceObj(const DevCuid &cuid, const std::shared_ptr<ModelManager> &manager)
    : modelManager(manager), cuid_(cuid) {}

DeviceObj::~DeviceObj() = default;

// Needs no finished init. As soon as init has set coreModel, even if a later step of it failed,
// the core model answers; before that the caller gets a separate copy of desc_.value.
std::shared_ptr<const DevDesc> DeviceObj::getDevDesc() const {
    if (coreModel) return coreModel->getDevDesc();
    return std::make_shared<const DevDesc>(desc_.value);
}

// Depends on the environment alone, so it also answers for an object whose init has not run or has
// failed.
Sv<DriverMode> DeviceObj::getDriverMode() const {
    const auto env = modelManager ? modelManager->getEnvironment() : nullptr;
    if (!env) return Sv<DriverMode>(QZMP_NOT_INITIALIZED, DriverMode{});
    return env->getDriverMode();
}

Sv<int> DeviceObj::init() {
    // Held for the whole initialisation: callers that arrive meanwhile wait, then find the flag
    // set and return at once. After a failure the next caller runs every step again.
    std::lock_guard<std::mutex> lock(initMutex_);
    if (initialized_.load()) return Sv<int>::ok(0);

    const auto model = modelManager->getCoreModel(cuid_);
    if (model.state != QZMP_OK) {
        QZ_LOGE << "get device model failed. error code is " << static_cast<uint32_t>(model.state);
        return Sv<int>(model.state, 0);
    }
    coreModel = model.value;

    auto desc = coreModel->queryDevDescShared();
    if (desc.state != QZMP_OK) {
        QZ_LOGE << "get device description failed. error code is " << static_cast<uint32_t>(desc.state);
        return Sv<int>(desc.state, 0);
    }
    initDesc_ = std::move(desc.value);
    // The state of this query and of the ROM query below is not checked here, so neither stops the
    // initialisation. A firmware name missing from the map shows up later, in firmwareVersion.
    fwVersions_ = coreModel->queryFwVersions();
    serialNumber_ = coreModel->queryDeviceInfoRom().value.serialNumber;

    auto result = initFeatObjs();
    // Set last, so that a query which sees the flag also sees the members written above. For the
    // same reason initFeatObjs cannot use the queries guarded by QZ_REQUIRE_INIT: they would still
    // answer QZMP_NOT_INITIALIZED.
    if (result.state == QZMP_OK) initialized_.store(true);
    return result;
}

// Returns from the method that uses it, so T must fit that method's Sv result. T is a single macro
// argument and must not contain a bare comma, as a two-parameter template would.
#define QZ_REQUIRE_INIT(T) \
    do { \
        if (!initialized_.load()) return Sv<T>(QZMP_NOT_INITIALIZED, T{}); \
    } while (0)

Sv<std::vector<DevCuid>> DeviceObj::getVirtDevCuids() {
    using R = Sv<std::vector<DevCuid>>;
    QZ_REQUIRE_INIT(std::vector<DevCuid>);
    // Enumerated anew on each call and returned in the set's own order, unlike
    // DeviceManager::listDevice, which sorts by internal id.
    const auto set = modelManager->listVirtDevCuids(sbdfToString(cuid_.sbdf));
    if (set.state != QZMP_OK) {
        QZ_LOGE << "Failed to list virtual cuids for pcie device : " << cuid_.sbdf;
        return R(set.state, {});
    }
    return R::ok(std::vector<DevCuid>(set.value.begin(), set.value.end()));
}

Sv<DevCuid> DeviceObj::queryCuidUnsupported() {
    QZ_REQUIRE_INIT(DevCuid);
    return Sv<DevCuid>();
}

Sv<std::vector<DevCuid>> DeviceObj::getMpcInstCuids() {
    QZ_REQUIRE_INIT(std::vector<DevCuid>);
    return Sv<std::vector<DevCuid>>(QZMP_NOT_SUPPORTED, {});
}

Sv<DevCuid> DeviceObj::getMpcParentCuid() {
    QZ_REQUIRE_INIT(DevCuid);
    return Sv<DevCuid>();
}

Sv<DevBrand> DeviceObj::getBrand() {
    QZ_REQUIRE_INIT(DevBrand);
    return Sv<DevBrand>::ok(DevBrand{});
}

Sv<uint32_t> DeviceObj::queryU32Unsupported() {
    QZ_REQUIRE_INIT(uint32_t);
    return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
}

// A name that is not in the map gives QZMP_FAILURE, which is also what every name gives if init's
// query left the map empty.
Sv<uint32_t> DeviceObj::firmwareVersion(const char *name) const {
    const auto it = fwVersions_.value.find(name);
    if (it == fwVersions_.value.end()) return Sv<uint32_t>(QZMP_FAILURE, 0);
    return it->second;
}

Sv<uint32_t> DeviceObj::getQzBiosVersion() {
    QZ_REQUIRE_INIT(uint32_t);
    return firmwareVersion(qzmp::kFwQzBios);
}

Sv<uint32_t> DeviceObj::getQzRtosVersion() {
    QZ_REQUIRE_INIT(uint32_t);
    return firmwareVersion(qzmp::kFwRtos);
}

Sv<uint64_t> DeviceObj::queryU64Unsupported() {
    QZ_REQUIRE_INIT(uint64_t);
    // Unlike the 32-bit counterpart, which answers QZMP_NOT_SUPPORTED itself, this leaves the
    // answer to the core model.
    return coreModel->queryU64Unsupported();
}

Sv<uint32_t> DeviceObj::getPciDeviceId() {
    QZ_REQUIRE_INIT(uint32_t);
    const auto info = coreModel->queryPcieInfo();
    // JD1 devices are told apart by their subsystem id, so the local name table in getDeviceName
    // is searched with that id for them.
    return cuid_.arch == DEV_ARCH_JD1 ? info.value.subsystemId : info.value.deviceId;
}

Sv<std::string> DeviceObj::getDeviceName() {
    using R = Sv<std::string>;
    QZ_REQUIRE_INIT(std::string);
    const auto name = coreModel->queryDeviceName();
    if (name.state == QZMP_OK && !name.value.empty()) {
        QZ_DEVICE_NAME_LOG(qzsdk::LOG_INFO) << "get device name " << name.value << " from kmd";
        // Read only once the driver has given a name. During start-up the manager's kept answers
        // are handed along; outside it the pointer is null.
        if (!hasParamLine(kTargetEnvLine, modelManager ? modelManager->startUpAnswers() : nullptr)) {
            QZ_DEVICE_NAME_LOG(qzsdk::LOG_INFO) << "not the target environment";
            return R::ok(name.value);
        }
        // In the target environment the driver's name is not returned: JD1 gets the fixed model
        // name, and every other family is refused although a name was found.
        if (cuid_.arch == DEV_ARCH_JD1) return R::ok(kTargetEnvModelName);
        QZ_DEVICE_NAME_LOG(qzsdk::LOG_ERROR)
            << "device arch " << static_cast<uint32_t>(cuid_.arch) << " not supported on this env";
        return R(QZMP_NOT_SUPPORTED, std::string());
    }
    QZ_DEVICE_NAME_LOG(qzsdk::LOG_WARNING) << "get device name from kmd failed, use local list for a try";
    const auto id = getPciDeviceId();
    if (id.state != QZMP_OK) return R(QZMP_FAILURE, std::string());
    QZ_DEVICE_NAME_LOG(qzsdk::LOG_INFO) << "device id is " << id.value;
    const auto &table = qzmp::deviceModelTable();
    auto it = table.find(id.value);
    // The exact id goes first, so a specific entry wins over a group entry. Failing that, the low
    // byte is filled with ones: 0x1234 is looked up as 0x12FF, the one key that stands for all ids
    // from 0x1200 to 0x12FF.
    if (it == table.end()) it = table.find(id.value | 0xFFu);
    if (it == table.end()) return R(QZMP_NOT_FOUND, std::string());
    return R::ok(it->second.first);
}

Sv<std::string> DeviceObj::getSerialNumber() {
    QZ_REQUIRE_INIT(std::string);
    return serialNumber_;
}

Sv<std::string> DeviceObj::getGpuPath() { return described(&DevDesc::gpuPath); }

Sv<std::string> DeviceObj::getRenderPath() { return described(&DevDesc::renderPath); }

Sv<std::string> DeviceObj::getPrimaryPath() { return described(&DevDesc::primaryPath); }

Sv<std::string> DeviceObj::getIonPath() { return described(&DevDesc::ionPath); }

Sv<std::wstring> DeviceObj::getAdapterName() { return described(&DevDesc::adapterName); }

Sv<bool> DeviceObj::isMpcSupported() { return described(&DevDesc::mpcCapable); }

Sv<bool> DeviceObj::isQzlinkSupported() { return described(&DevDesc::linkCapable); }

Sv<uint32_t> DeviceObj::getPowerUsage() {
    QZ_REQUIRE_INIT(uint32_t);
    QueryPowerUsageParam param{};
    param.domain = 0;
    return coreModel->queryPowerUsage(param);
}

Sv<uint32_t> DeviceObj::getPerformanceState() {
    QZ_REQUIRE_INIT(uint32_t);
    // Tested after the initialised flag, so an object not yet initialised answers
    // QZMP_NOT_INITIALIZED whatever its kind.
    if (!wholeGpu()) return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    return coreModel->queryPerfState();
}

Sv<int> DeviceObj::setPerformanceState(uint32_t state) {
    QZ_REQUIRE_INIT(int);
    if (!wholeGpu()) return Sv<int>(QZMP_NOT_SUPPORTED, 0);
    SetPerfStateParam param{};
    param.perfState = state;
    return coreModel->setPerfState(param);
}

// Only passes the reset to this device's core model. Closing the other devices around it is a
// separate step, through DeviceManager::releaseOthers before and reinitDevice after.
Sv<int> DeviceObj::reset() {
    QZ_REQUIRE_INIT(int);
    if (!wholeGpu()) return Sv<int>(QZMP_NOT_SUPPORTED, 0);
    return coreModel->resetDevice();
}

Sv<int> DeviceObj::resetEventBuffer() {
    QZ_REQUIRE_INIT(int);
    if (!wholeGpu()) return Sv<int>(QZMP_NOT_SUPPORTED, 0);
    return coreModel->resetEventBuffer();
}

}  // namespace qzmp

#undef QZ_DEVICE_NAME_LOG
