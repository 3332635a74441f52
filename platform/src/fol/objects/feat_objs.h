// The feature objects a device object creates besides the video-engine
// feature.  Their constructors take the answers that they keep for the
// device's life; their operations come with the feature they serve.
#pragma once

#include <vector>

#include "platform/src/fol/objects/feat_obj.h"
#include "platform/src/fol/objects/vpu_feat_obj.h"

namespace qzmp {

#define QZ_PLAIN_FEATURE(NAME)                                                      \
    class NAME : public FeatObj<NAME> {                                             \
    public:                                                                         \
        explicit NAME(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {} \
        virtual ~NAME() = default;                                                  \
    };
QZ_PLAIN_FEATURE(InternalFeatObj)
QZ_PLAIN_FEATURE(DispSettingFeatObj)
QZ_PLAIN_FEATURE(EccFeatObj)
QZ_PLAIN_FEATURE(AffinityFeatObj)
QZ_PLAIN_FEATURE(TopologyFeatObj)
QZ_PLAIN_FEATURE(PfmFeatObj)
QZ_PLAIN_FEATURE(PcieFeatObj)
QZ_PLAIN_FEATURE(GpuFeatObj)
QZ_PLAIN_FEATURE(FanFeatObj)
#undef QZ_PLAIN_FEATURE

// The display interfaces of the device.
class DispFeatObj : public FeatObj<DispFeatObj> {
public:
    explicit DispFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~DispFeatObj() = default;

protected:
    Sv<DispInterfaceInfoList> interfaces_;
};

// The kernel event reports read last.
class EventFeatObj : public FeatObj<EventFeatObj> {
public:
    explicit EventFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~EventFeatObj() = default;

protected:
    Sv<std::vector<EventReportInfo>> reports_;
};

// The memory specification and the information ROM.
class MemoryFeatObj : public FeatObj<MemoryFeatObj> {
public:
    explicit MemoryFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~MemoryFeatObj() = default;

protected:
    Sv<MemorySpec> memorySpec_;
    Sv<DeviceInfoRom> infoRom_;
};

// The MPC profiles and configurations of an MPC parent.
class MpcFeatObj : public FeatObj<MpcFeatObj> {
public:
    explicit MpcFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~MpcFeatObj() = default;

protected:
    Sv<MpcProfileList> profiles_;
    Sv<MpcConfigurationList> configurations_;
};

// The link-capable flag of the description and the link specification.
class QzlinkFeatObj : public FeatObj<QzlinkFeatObj> {
public:
    explicit QzlinkFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~QzlinkFeatObj() = default;

protected:
    Sv<bool> linkCapable_;
    Sv<QzlinkSpec> spec_;
};

// The device type and the mediated-device types of a GPU or MPC parent.
class VirtualFeatObj : public FeatObj<VirtualFeatObj> {
public:
    explicit VirtualFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~VirtualFeatObj() = default;

protected:
    DevType type_ = DEV_TYPE_UNKN;
    Sv<std::vector<MdevVirtType>> virtTypes_;
};

#define QZ_CHIP_FEATURE(NAME, BASE)                                               \
    class NAME : public BASE {                                                    \
    public:                                                                       \
        explicit NAME(const std::shared_ptr<CoreModel> &model) : BASE(model) {}  \
        ~NAME() override = default;                                               \
    };
QZ_CHIP_FEATURE(LormGpuFeatObj, GpuFeatObj)
QZ_CHIP_FEATURE(Wb1GpuFeatObj, GpuFeatObj)
QZ_CHIP_FEATURE(Wb2GpuFeatObj, GpuFeatObj)
QZ_CHIP_FEATURE(Jd1GpuFeatObj, GpuFeatObj)
QZ_CHIP_FEATURE(Wb1MemoryFeatObj, MemoryFeatObj)
QZ_CHIP_FEATURE(Wb2MemoryFeatObj, MemoryFeatObj)
QZ_CHIP_FEATURE(Jd1MemoryFeatObj, MemoryFeatObj)
QZ_CHIP_FEATURE(Wb2PcieFeatObj, PcieFeatObj)
QZ_CHIP_FEATURE(Jd1InternalFeatObj, InternalFeatObj)
#undef QZ_CHIP_FEATURE

}  // namespace qzmp
