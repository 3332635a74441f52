// The virtual-GPU feature: mediated-device types, instances and the usage of a virtual GPU.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/src/fol/objects/feat_obj.h"

namespace qzmp {

// The device type and the mediated-device types of a GPU or MPC parent.
class VirtualFeatObj : public FeatObj<VirtualFeatObj> {
public:
    explicit VirtualFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~VirtualFeatObj() = default;
    virtual Sv<std::vector<MdevVirtType>> getSupportedVirtTypes() const { return {}; }
    virtual Sv<std::vector<MdevVirtType>> getAvailableVirtTypes() const { return {}; }
    virtual Sv<uint32_t> getAvailableInstances(const std::string &) const { return {}; }
    virtual Sv<uint32_t> findVirtType(const std::string &) const { return {}; }
    virtual Sv<MdevVirtType> getVirtType() const { return {}; }
    virtual Sv<uint32_t> getVgpuId() const { return {}; }
    virtual Sv<uint32_t> getVgpuUtil() const { return {}; }
    virtual Sv<GuestMemoryUsage> getGuestMemoryUsage() const { return {}; }

protected:
    DevType type_ = DEV_TYPE_UNKN;
    Sv<std::vector<MdevVirtType>> virtTypes_;
};

}  // namespace qzmp
