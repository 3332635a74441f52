// The virtual-GPU feature: the mediated-device types of a GPU or MPC parent
// (the supported ones read once when the device is built), the types and
// instances still free, and, on a mediated device itself, its type, vGPU id,
// utilisation and memory usage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fol/objects/feat_obj.h"

namespace qzmp {

class VirtualFeatObj : public FeatObj<VirtualFeatObj> {
public:
    // Reads the device type and, for a whole GPU or an MPC parent, the
    // supported types; neither is read again.
    explicit VirtualFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~VirtualFeatObj() = default;
    // A copy of the supported types as they were read (state included).
    virtual Sv<std::vector<MdevVirtType>> getSupportedVirtTypes() const;
    // Not for MPC instances and mediated devices: asked anew at every call.
    virtual Sv<std::vector<MdevVirtType>> getAvailableVirtTypes() const;
    virtual Sv<uint32_t> getAvailableInstances(const std::string &typeId) const;
    // The maximum instances of a supported type: 7 when no type has the id,
    // the first type that has it wins.
    virtual Sv<uint32_t> findVirtType(const std::string &typeId) const;
    // Mediated devices only.
    virtual Sv<MdevVirtType> getVirtType() const;
    virtual Sv<uint32_t> getVgpuId() const;
    virtual Sv<uint32_t> getVgpuUtil() const;
    virtual Sv<GuestMemoryUsage> getGuestMemoryUsage() const;

protected:
    bool isMdev() const { return type_ == DEV_TYPE_MDEV; }
    bool hasNoTypes() const { return type_ == DEV_TYPE_MPCI || type_ == DEV_TYPE_MDEV; }

    DevType type_ = DEV_TYPE_UNKN;
    Sv<std::vector<MdevVirtType>> virtTypes_;
};

}  // namespace qzmp
