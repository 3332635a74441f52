// The display-settings, affinity and display-interface features.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fol/objects/feat_obj.h"

namespace qzmp {

// One display interface as the library reports it; every field has its own
// state.
struct DispIntfSpec {
    Sv<DispIntfType> type;
    Sv<uint32_t> width;
    Sv<uint32_t> height;
    Sv<float> maxRefreshRate;  // Hz
};

// The display-setting commands of a guest GPU.  Each operation is a direct
// (non-virtual) call of one core-model command and answers what the core model
// answers: 5 while the device is not described, otherwise the access point's
// answer (on Linux always "not supported").
class DispSettingFeatObj : public FeatObj<DispSettingFeatObj> {
public:
    explicit DispSettingFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~DispSettingFeatObj() = default;
    Sv<uint32_t> dispSettingCommand1() const;
    Sv<int> dispSettingCommand2() const;
    Sv<int> dispSettingCommand3() const;
    Sv<DisplayCapability> getDisplayCapability() const;
    // The core model's information command takes no parameter, so `display`
    // does not reach it.
    Sv<DisplayInfo> getDisplayInfo(const uint32_t &display) const;
};

// Which CPUs and which NUMA node lie near the GPU, as the texts the operating
// system keeps for its PCI function.  Asks afresh at every call.
class AffinityFeatObj : public FeatObj<AffinityFeatObj> {
public:
    explicit AffinityFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~AffinityFeatObj() = default;
    // The kernel's list form, such as 0-7,16-23.
    virtual Sv<std::string> getCpuAffinityList() const;
    // The kernel's mask form: 32-bit hexadecimal groups, most significant first.
    virtual Sv<std::string> getCpuAffinityMask() const;
    // The node number; a device in no node ("-1") answers state 1 with that text.
    virtual Sv<std::string> getNumaNode() const;

private:
    Sv<std::string> query(uint32_t kind) const;
};

// The display interfaces of the device, read once when the feature is built,
// each described with its largest resolution and the highest refresh rate
// that its pixel clock allows there.
class DispFeatObj : public FeatObj<DispFeatObj> {
public:
    explicit DispFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~DispFeatObj() = default;
    // The cached list's state, or the number of interfaces.
    virtual Sv<uint32_t> getDispIntfCount() const;
    // 6 for a device without interfaces, 9 for an index past the last one.
    virtual Sv<DispIntfSpec> getDispIntfSpec(uint32_t index) const;

    Sv<DispIntfSpec> dispRaw2Spec(const DispInterfaceInfo &raw) const;
    // 60 or 30 Hz, the first that the pixel clock (100 kHz units) reaches at
    // width x height; state 1 when neither is reached or there are no pixels.
    Sv<float> estimateMaxRefreshRate(uint32_t maxPixelClock, uint32_t width, uint32_t height) const;

protected:
    Sv<DispInterfaceInfoList> dispInterfaces_;
};

}  // namespace qzmp
