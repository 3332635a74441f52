// The platform object of one device: binds the device's shared core model on
// its one-time initialisation, keeps the description, firmware versions and
// serial number read then, and holds the device's feature objects.  An empty
// feature member means the device has no such feature.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/mkis/dev_desc.h"
#include "platform/cml/common/state.h"
#include "platform/cml/core_model.h"
#include "platform/cml/linux/environment.h"
#include "platform/fol/objects/feat_objs.h"
#include "platform/fol/objects/vpu_feat_obj.h"

namespace qzmp {

class ModelManager;

enum DevBrand : uint32_t {};

namespace linux_ {
class StartUpAnswers;
}

// True when /etc/qzparams holds exactly `line` as one of its lines (read
// through a start-up's answers when one is given).
bool hasParamLine(const std::string &line, linux_::StartUpAnswers *answers = nullptr);

class DeviceObj {
public:
    DeviceObj(const DevCuid &cuid, const std::shared_ptr<ModelManager> &modelManager);
    virtual ~DeviceObj();
    DeviceObj(const DeviceObj &) = delete;
    DeviceObj &operator=(const DeviceObj &) = delete;

    Sv<int> init();
    // The identity given to the constructor.
    const DevCuid &getCuid() const { return cuid_; }
    // The core model's description, shared with it (a reinit does not free
    // the copy a caller holds); a default one before init has bound it.
    std::shared_ptr<const DevDesc> getDevDesc() const;
    Sv<DriverMode> getDriverMode() const;
    bool isInitialized() const { return initialized_.load(); }

    virtual Sv<std::vector<DevCuid>> getVirtDevCuids();
    virtual Sv<DevCuid> queryCuidUnsupported();
    virtual Sv<std::vector<DevCuid>> getMpcInstCuids();
    virtual Sv<DevCuid> getMpcParentCuid();
    virtual Sv<DevBrand> getBrand();
    virtual Sv<uint32_t> queryU32Unsupported();
    virtual Sv<uint32_t> getQzBiosVersion();
    virtual Sv<uint32_t> getQzRtosVersion();
    virtual Sv<uint64_t> queryU64Unsupported();
    virtual Sv<uint32_t> getPciDeviceId();
    virtual Sv<std::string> getDeviceName();
    virtual Sv<std::string> getSerialNumber();
    virtual Sv<std::string> getGpuPath();
    virtual Sv<std::string> getRenderPath();
    virtual Sv<std::string> getPrimaryPath();
    virtual Sv<std::string> getIonPath();
    virtual Sv<std::wstring> getAdapterName();
    virtual Sv<bool> isMpcSupported();
    virtual Sv<bool> isQzlinkSupported();
    virtual Sv<uint32_t> getPowerUsage();
    virtual Sv<uint32_t> getPerformanceState();
    virtual Sv<int> setPerformanceState(uint32_t state);
    virtual Sv<int> reset();
    virtual Sv<int> resetEventBuffer();
    virtual Sv<int> initFeatObjs() = 0;

    // Held by the API device objects; filled by initFeatObjs.
    std::shared_ptr<ModelManager> modelManager;
    std::shared_ptr<CoreModel> coreModel;
    std::shared_ptr<InternalFeatObj> internalFeat;
    std::shared_ptr<DispSettingFeatObj> dispSettingFeat;
    std::shared_ptr<EventFeatObj> eventFeat;
    std::shared_ptr<EccFeatObj> eccFeat;
    std::shared_ptr<AffinityFeatObj> affinityFeat;
    std::shared_ptr<VpuFeatObj> vpuFeat;
    std::shared_ptr<VirtualFeatObj> virtualFeat;
    std::shared_ptr<TopologyFeatObj> topologyFeat;
    std::shared_ptr<PfmFeatObj> pfmFeat;
    std::shared_ptr<PcieFeatObj> pcieFeat;
    std::shared_ptr<QzlinkFeatObj> qzlinkFeat;
    std::shared_ptr<MpcFeatObj> mpcFeat;
    std::shared_ptr<MemoryFeatObj> memoryFeat;
    std::shared_ptr<GpuFeatObj> gpuFeat;
    std::shared_ptr<FanFeatObj> fanFeat;
    std::shared_ptr<DispFeatObj> dispFeat;

protected:
    bool wholeGpu() const { return cuid_.type == DEV_TYPE_PHY; }
    Sv<uint32_t> firmwareVersion(const char *name) const;
    // A field of the description read at init; "not initialised" before.
    template <typename T>
    Sv<T> described(Sv<T> DevDesc::*field) const {
        if (!initialized_.load()) return Sv<T>(QZMP_NOT_INITIALIZED, T{});
        return (initDesc_ ? *initDesc_ : desc_.value).*field;
    }

    // The description that an object without a core model gives (the
    // described fields come from initDesc_ once init has read one).
    Sv<DevDesc> desc_;
    Sv<FwVersionMap> fwVersions_;
    Sv<std::string> serialNumber_;
    // The description read at init, shared with the access point that read it.
    std::shared_ptr<const DevDesc> initDesc_;
    std::mutex initMutex_;
    std::atomic<bool> initialized_{false};
    const DevCuid cuid_;
};

}  // namespace qzmp
