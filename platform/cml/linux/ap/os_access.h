// The operating-system side of the access point: lookups over the driver's
// sysfs files.
#pragma once

#include <string>

#include "platform/cml/common/state.h"

namespace qzmp::linux_ {

class StartUpAnswers;

class AccessOs {
public:
    AccessOs() = delete;

    // Video unit enabled: the video engine driver is present and the driver's
    // disable_vpu parameter reads "0" (both asked through a start-up's answers
    // when one is given).  State 8 when the parameter is unreadable.
    static Sv<bool> isVpuEnable(StartUpAnswers *answers = nullptr);
    // PCI address of the bound function whose misc directory holds `miscName`
    // (qzgpu.N); empty when none does.
    static std::string getPciBdfFromSysfs(const std::string &miscName);
    // /dev/dri/<prefix>N of a bound PCI function ("card" or "renderD"); state 1
    // and an empty text when it has none.
    static Sv<std::string> getDrmDevPath(const std::string &sbdf, const std::string &prefix);
};

}  // namespace qzmp::linux_
