// The kernel event reports of a physical GPU: read through the core model,
// the last read's reports kept, and handed out again under that read's key.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/cml/core_model.h"
#include "platform/fol/objects/feat_obj.h"

namespace qzmp {

class EventFeatObj : public FeatObj<EventFeatObj> {
public:
    explicit EventFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~EventFeatObj();

    // Reads the reports and keeps those whose first field is not 0 in place of
    // what an earlier read kept, so the list holds one read's reports and
    // never grows beyond them; with key 0 nothing is kept (the list is left
    // empty).  The number now kept; 6 for a device that is not a physical GPU,
    // the read's state when it fails (the kept reports and key then stay as
    // they were).
    virtual Sv<uint32_t> readEventReports(uint64_t key);
    // A copy of the kept reports: 6 for a device that is not a physical GPU,
    // 9 for a key other than the last read's, 6 before any successful read.
    virtual Sv<std::vector<EventReportInfo>> getEventReports(uint64_t key);

private:
    Sv<std::vector<EventReportInfo>> eventReports_;
    uint64_t reportKey_ = ~0ull;
};

}  // namespace qzmp
