// The device-to-device link feature: the link-capable flag of the device
// description and the link capabilities, both read once when the object is
// built, and every per-link question forwarded to the core model after the
// device's links (and, where it matters, the link index) have been checked.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/fol/objects/feat_obj.h"

namespace qzmp {

class QzlinkFeatObj : public FeatObj<QzlinkFeatObj> {
public:
    explicit QzlinkFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~QzlinkFeatObj() = default;

    // The link-capable flag as the description gave it.
    virtual Sv<bool> isLinkSupported() const;
    // The fields of the link capabilities read at construction, each with its own state.
    virtual Sv<uint32_t> getLinkVersion() const;
    virtual Sv<uint32_t> getLinkBandWidth() const;
    virtual Sv<uint32_t> getLinkNum() const;
    // 9 for a link at or above the number of links.
    virtual Sv<QzlinkState> getLinkState(uint32_t link) const;
    // 9 for a link at or above the number of links; counter type 2 is not
    // served on jd1.
    virtual Sv<uint64_t> getLinkErrorCounter(uint32_t link, uint32_t counterType) const;
    virtual Sv<int> resetLinkErrorCounter(uint32_t link) const;
    // 9 for a capability above 1.
    virtual Sv<QzlinkCapStatus> getLinkCapStatus(uint32_t link, uint32_t capability) const;
    // The far end of a link that is up: 6 when its state cannot be read, 7
    // when it is not up.
    virtual Sv<uint64_t> getRemoteDevIntId(uint32_t link) const;
    virtual Sv<QzlinkDevType> getRemoteDevInfoField(uint32_t link) const;
    // Towards the device of that internal id.
    virtual Sv<QzlinkLayoutList> getLinkLayouts(uint64_t peerIntId) const;
    virtual Sv<QzlinkPathList> getShortestPaths(uint64_t peerIntId) const;
    // Bandwidth counting in the driver, by measurement id.
    virtual Sv<QzlinkPerfStart> startLinkPerf(uint32_t link) const;
    virtual Sv<QzlinkPerfData> getLinkPerfData(uint32_t link, uint32_t measurementId) const;
    virtual Sv<QzlinkPerfStop> stopLinkPerf(uint32_t link, uint32_t measurementId) const;
    virtual Sv<QzlinkSerdesStatus> getSerdesStatus(uint32_t link) const;

protected:
    // State 0 and true: the device has links.
    bool hasLinks() const;

    Sv<bool> linkCapable_;
    Sv<QzlinkSpec> spec_;
};

}  // namespace qzmp
