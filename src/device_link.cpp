// The device-to-device link operations of the API device: each asks the
// device's link feature once and turns its answer into the C form.
#include <cstring>
#include <memory>
#include <vector>

#include "platform/fol/device_object.h"
#include "platform/fol/objects/qzlink_feat_obj.h"
#include "sdk/log.h"
#include "src/device.h"
#include "src/qzml_def.h"

namespace qzml {

// Without the link feature: the operation's own log line, 4 and a zero value.
#define QZ_REQUIRE_LINK_FEATURE(zero) \
    const auto linkFeat = deviceObj_->qzlinkFeat; \
    if (!link##Feat) { \
        QZ_LOGE << "Feat not supported !"; \
        *code = QZML_ERROR_NOT_SUPPORTED; \
        return zero; \
    }

// Three separate queries fill one record. The first that fails ends the call with zero rather than
// out, so a version already read is not handed back beside a missing bandwidth.
QzmlQzLinkSpec Device::getQzLinkSpec(QzmlReturn *code) {
    QzmlQzLinkSpec zero;
    std::memset(&zero, 0, sizeof zero);
    // The macro returns from this function by itself when the feature is missing; otherwise it
    // leaves linkFeat declared for the lines below.
    QZ_REQUIRE_LINK_FEATURE(zero)
    QzmlQzLinkSpec out = zero;
    out.version = QZ_CONSUME_MV(linkFeat->getLinkVersion(), code);
    if (*code != QZML_SUCCESS) return zero;
    out.bandWidth = QZ_CONSUME_MV(linkFeat->getLinkBandWidth(), code);
    if (*code != QZML_SUCCESS) return zero;
    out.linkNum = QZ_CONSUME_MV(linkFeat->getLinkNum(), code);
    if (*code != QZML_SUCCESS) return zero;
    return out;
}

// A missing feature also gives 0, so the caller has to look at the code before using the value.
uint32_t Device::getQzLinkState(QzmlReturn *code, uint32_t link) {
    QZ_REQUIRE_LINK_FEATURE(0u)
    return static_cast<uint32_t>(QZ_CONSUME_MV(linkFeat->getLinkState(link), code));
}

uint32_t Device::getQzLinkCapStatus(QzmlReturn *code, uint32_t link, uint32_t capability) {
    QZ_REQUIRE_LINK_FEATURE(0u)
    return static_cast<uint32_t>(QZ_CONSUME_MV(linkFeat->getLinkCapStatus(link, capability), code));
}

uint64_t Device::getQzLinkErrCounter(QzmlReturn *code, uint32_t link, uint32_t counterType) {
    QZ_REQUIRE_LINK_FEATURE(uint64_t{0})
    return QZ_CONSUME_MV(linkFeat->getLinkErrorCounter(link, counterType), code);
}

void Device::resetQzLinkErrCounter(QzmlReturn *code, uint32_t link) {
    // The empty argument turns the macro's return into a plain one, as a void function needs.
    QZ_REQUIRE_LINK_FEATURE()
    *code = toQzmlReturn(linkFeat->resetLinkErrorCounter(link).state);
}

// The id has the same form as the peerIntId that the path and layout queries take, so it can be
// passed on to them.
uint64_t Device::getQzLinkRemoteDevIntId(QzmlReturn *code, uint32_t link) {
    QZ_REQUIRE_LINK_FEATURE(uint64_t{0})
    return QZ_CONSUME_MV(linkFeat->getRemoteDevIntId(link), code);
}

// The list has one state for the whole answer, so it is returned complete or not at all. The code
// is written by hand on both ways out because no QZ_CONSUME_MV call does it here.
std::vector<std::vector<uint64_t>> Device::getQzLinkShortestPathDevIntIds(QzmlReturn *code, uint64_t peerIntId) {
    QZ_REQUIRE_LINK_FEATURE({})
    const auto paths = linkFeat->getShortestPaths(peerIntId);
    if (paths.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(paths.state);
        *code = toQzmlReturn(paths.state);
        return {};
    }
    *code = QZML_SUCCESS;
    return paths.value;
}

// Failure is possible at two levels: the list has a state, and both link ids of each layout are
// consumed with a code of their own. One bad id drops the whole list: if the second of three
// layouts fails, the first, already in out, is discarded too and the caller gets an empty list
// with that id's code.
std::vector<QzmlQzLinkLayout> Device::getQzLinkLayouts(QzmlReturn *code, uint64_t peerIntId) {
    QZ_REQUIRE_LINK_FEATURE({})
    const auto layouts = linkFeat->getLinkLayouts(peerIntId);
    if (layouts.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(layouts.state);
        *code = toQzmlReturn(layouts.state);
        return {};
    }
    std::vector<QzmlQzLinkLayout> out;
    out.reserve(layouts.value.size());
    for (const auto &layout : layouts.value) {
        QzmlQzLinkLayout entry;
        std::memset(&entry, 0, sizeof entry);
        entry.localLinkId = QZ_CONSUME_MV(layout.localLinkId, code);
        if (*code != QZML_SUCCESS) return {};
        entry.remoteLinkId = QZ_CONSUME_MV(layout.remoteLinkId, code);
        if (*code != QZML_SUCCESS) return {};
        out.push_back(entry);
    }
    *code = QZML_SUCCESS;
    // For an empty list the loop never runs, so the success code set just above is the only one
    // written.
    return out;
}

// The id returned here, together with the same link, is what getQzLinkBandWidthData() and
// stopQzLinkPerf() take. The state of the reply is tested first, then the id is consumed with its
// own code.
uint32_t Device::startQzLinkPerf(uint32_t link, QzmlReturn *code) {
    QZ_REQUIRE_LINK_FEATURE(0u)
    // A start the driver refuses fails, though its reply carries an id.
    const auto start = linkFeat->startLinkPerf(link);
    if (start.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(start.state);
        *code = toQzmlReturn(start.state);
        return 0;
    }
    return QZ_CONSUME_MV(start.value.measurementId, code);
}

QzmlQzLinkBandWidthData Device::getQzLinkBandWidthData(uint32_t link, uint32_t measurementId, QzmlReturn *code) {
    QzmlQzLinkBandWidthData zero;
    std::memset(&zero, 0, sizeof zero);
    QZ_REQUIRE_LINK_FEATURE(zero)
    const auto data = linkFeat->getLinkPerfData(link, measurementId);
    *code = toQzmlReturn(data.state);
    // The code is already written at this point, for success and failure alike, so both returns
    // below leave it valid.
    if (data.state != qzmp::QZMP_OK) return zero;
    QzmlQzLinkBandWidthData out = zero;
    out.counter[0] = data.value.counter0.value;
    out.counter[1] = data.value.counter1.value;
    out.counter[2] = data.value.counter2.value;
    out.counter[3] = data.value.counter3.value;
    return out;
}

void Device::stopQzLinkPerf(uint32_t link, uint32_t measurementId, QzmlReturn *code) {
    QZ_REQUIRE_LINK_FEATURE()
    *code = toQzmlReturn(linkFeat->stopLinkPerf(link, measurementId).state);
}

// For a status byte of 0xA3 the low four bits give out[0] = 3 and the high four give out[1] = 10.
// If the second read fails, the first is dropped as well and both entries come back 0.
std::array<uint32_t, 2> Device::getQzLinkSerdesStatus(QzmlReturn *code, uint32_t link) {
    QZ_REQUIRE_LINK_FEATURE({})
    const auto status = linkFeat->getSerdesStatus(link);
    std::array<uint32_t, 2> out{};
    out[0] = QZ_CONSUME_MV(status.value.lowNibble, code);
    if (*code != QZML_SUCCESS) return {};
    out[1] = QZ_CONSUME_MV(status.value.highNibble, code);
    if (*code != QZML_SUCCESS) return {};
    return out;
}

#undef QZ_REQUIRE_LINK_FEATURE

}  // namespace qzml
