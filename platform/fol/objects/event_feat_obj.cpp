/*
 * Works in two steps: readEventReports fetches, filters and stores the reports under a key, and
 * getEventReports copies them out to a caller who repeats that key.
 */
#include "platform/fol/objects/event_feat_obj.h"

#include <utility>

namespace qzmp {

EventFeatObj::EventFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}

EventFeatObj::~EventFeatObj() = default;

Sv<uint32_t> EventFeatObj::readEventReports(uint64_t key) {
    const auto &m = model();
    if (!m || m->getCuid().type != DEV_TYPE_PHY) return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    const auto answer = m->queryEventReports();
    // Leaving before the members are touched is what preserves the earlier reports and key.
    if (answer.state != QZMP_OK) return Sv<uint32_t>(answer.state, 0);
    std::vector<EventReportInfo> kept;
    // Key 0 still becomes the current key, so asking for the reports with 0 afterwards succeeds
    // with an empty list.
    if (key != 0) {
        for (const auto &report : answer.value)
            if (report.value1.value != 0) kept.push_back(report);
    }
    eventReports_.value = std::move(kept);
    eventReports_.state = QZMP_OK;
    reportKey_ = key;
    return Sv<uint32_t>::ok(static_cast<uint32_t>(eventReports_.value.size()));
}

Sv<std::vector<EventReportInfo>> EventFeatObj::getEventReports(uint64_t key) {
    using R = Sv<std::vector<EventReportInfo>>;
    const auto &m = model();
    if (!m || m->getCuid().type != DEV_TYPE_PHY) return R(QZMP_NOT_SUPPORTED);
    if (key != reportKey_) return R(QZMP_INVALID_ARGUMENT);
    if (eventReports_.state != QZMP_OK) return R(eventReports_.state);
    return R::ok(eventReports_.value);
}

}  // namespace qzmp
