/*
 * Answers questions about the links between devices, using a capability flag and a link spec that
 * the constructor stores. Every per-link call first tests hasLinks, and without links it ends
 * before the model is queried. Some calls also compare the link index with the stored link count,
 * while others leave the index to the model. The remote-end getters build on getLinkState, because
 * they ask about the far side only when the link is up.
 */
#include "platform/fol/objects/qzlink_feat_obj.h"

#include "platform/cml/core_model.h"

namespace qzmp {

namespace {

// The limit is inclusive: capabilities 0 and 1 pass.
constexpr uint32_t kMaxCapability = 1;
// Not served by jd1's error counters.
constexpr uint32_t kJd1MissingCounterType = 2;

}  // namespace

QzlinkFeatObj::QzlinkFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {
    if (!model) return;
    // The flag with its own state, whatever the state of the whole answer.
    linkCapable_ = model->queryDevDescShared().value->linkCapable;
    // hasLinks reads linkCapable_, so the flag must be stored before this test. Without links
    // spec_ stays default-constructed.
    if (hasLinks()) spec_ = model->queryQzlinkSpec();
}

// The state is tested first, so the flag's value counts only when it was really read.
bool QzlinkFeatObj::hasLinks() const { return linkCapable_.state == QZMP_OK && linkCapable_.value; }

Sv<bool> QzlinkFeatObj::isLinkSupported() const { return linkCapable_; }

Sv<uint32_t> QzlinkFeatObj::getLinkVersion() const {
    if (!hasLinks()) return {};
    return spec_.value.version;
}

Sv<uint32_t> QzlinkFeatObj::getLinkBandWidth() const {
    if (!hasLinks()) return {};
    return spec_.value.bandWidth;
}

Sv<uint32_t> QzlinkFeatObj::getLinkNum() const {
    if (!hasLinks()) return {};
    return spec_.value.linkNum;
}

Sv<QzlinkState> QzlinkFeatObj::getLinkState(uint32_t link) const {
    if (!hasLinks()) return {};
    // Indexes start at 0: with 4 links, 0 to 3 pass and 4 is refused. getLinkNum is virtual, so an
    // override moves this limit too.
    if (link >= getLinkNum().value) return Sv<QzlinkState>(QZMP_INVALID_ARGUMENT, QzlinkState{});
    return model()->queryQzlinkState(QueryQzlinkStateParam{link});
}

Sv<uint64_t> QzlinkFeatObj::getLinkErrorCounter(uint32_t link, uint32_t counterType) const {
    if (!hasLinks()) return {};
    if (link >= getLinkNum().value) return Sv<uint64_t>(QZMP_INVALID_ARGUMENT, 0);
    // Comes after the index check, so a bad index on jd1 is reported as an invalid argument even
    // for this counter type.
    if (model()->getCuid().arch == DEV_ARCH_JD1 && counterType == kJd1MissingCounterType)
        return Sv<uint64_t>(QZMP_NOT_SUPPORTED, 0);
    return model()->queryQzlinkErrCounter(QueryQzlinkErrCounterParam{link, counterType});
}

Sv<int> QzlinkFeatObj::resetLinkErrorCounter(uint32_t link) const {
    if (!hasLinks()) return {};
    if (link >= getLinkNum().value) return Sv<int>(QZMP_INVALID_ARGUMENT, 0);
    const auto r = model()->resetQzlinkErrCounter(link);
    // Repacks the model's answer as Sv<int>, keeping both state and value.
    return Sv<int>(r.state, r.value);
}

Sv<QzlinkCapStatus> QzlinkFeatObj::getLinkCapStatus(uint32_t link, uint32_t capability) const {
    if (!hasLinks()) return {};
    // Only the capability is checked here; the link index goes to the model as given.
    if (capability > kMaxCapability) return Sv<QzlinkCapStatus>(QZMP_INVALID_ARGUMENT, QzlinkCapStatus{});
    return model()->queryQzlinkCapStatus(QueryQzlinkCapStatusParam{link, capability});
}

Sv<uint64_t> QzlinkFeatObj::getRemoteDevIntId(uint32_t link) const {
    // Safe to call before the hasLinks test, as getLinkState makes the same test and queries
    // nothing without links.
    const auto state = getLinkState(link);
    // Every failure of the state query becomes QZMP_NOT_SUPPORTED, so an index out of range is not
    // reported as an invalid argument here.
    if (!hasLinks() || state.state != QZMP_OK) return Sv<uint64_t>(QZMP_NOT_SUPPORTED, 0);
    if (state.value != QZLINK_STATE_UP) return Sv<uint64_t>(QZMP_NOT_FOUND, 0);
    // Returns the field with its own state; the state of the surrounding record is dropped.
    return model()->queryQzlinkRemoteDevInfo(QueryQzlinkStateParam{link}).value.intId;
}

// Runs the same checks in the same order as getRemoteDevIntId and differs only in the field it
// returns.
Sv<QzlinkDevType> QzlinkFeatObj::getRemoteDevInfoField(uint32_t link) const {
    const auto state = getLinkState(link);
    if (!hasLinks() || state.state != QZMP_OK) return Sv<QzlinkDevType>(QZMP_NOT_SUPPORTED, QzlinkDevType{});
    if (state.value != QZLINK_STATE_UP) return Sv<QzlinkDevType>(QZMP_NOT_FOUND, QzlinkDevType{});
    return model()->queryQzlinkRemoteDevInfo(QueryQzlinkStateParam{link}).value.devType;
}

Sv<QzlinkLayoutList> QzlinkFeatObj::getLinkLayouts(uint64_t peerIntId) const {
    if (!hasLinks()) return {};
    return model()->queryQzlinkLayouts(QueryQzlinkLayoutsParam{peerIntId});
}

Sv<QzlinkPathList> QzlinkFeatObj::getShortestPaths(uint64_t peerIntId) const {
    if (!hasLinks()) return {};
    // Uses the same parameter type as the layout query, since both are keyed by the peer's id
    // alone.
    return model()->queryQzlinkShortestPaths(QueryQzlinkLayoutsParam{peerIntId});
}

Sv<QzlinkPerfStart> QzlinkFeatObj::startLinkPerf(uint32_t link) const {
    if (!hasLinks()) return {};
    return model()->startQzlinkPerf(StartQzlinkPerfParam{link});
}

Sv<QzlinkPerfData> QzlinkFeatObj::getLinkPerfData(uint32_t link, uint32_t measurementId) const {
    if (!hasLinks()) return {};
    return model()->queryQzlinkPerfData(QueryQzlinkPerfDataParam{link, measurementId});
}

Sv<QzlinkPerfStop> QzlinkFeatObj::stopLinkPerf(uint32_t link, uint32_t measurementId) const {
    if (!hasLinks()) return {};
    // Stopping takes the same pair of link and measurement id as reading, so a caller must keep
    // both until the end.
    return model()->stopQzlinkPerf(QueryQzlinkPerfDataParam{link, measurementId});
}

Sv<QzlinkSerdesStatus> QzlinkFeatObj::getSerdesStatus(uint32_t link) const {
    if (!hasLinks()) return {};
    return model()->queryQzlinkSerdesStatus(QueryQzlinkStateParam{link});
}

}  // namespace qzmp
