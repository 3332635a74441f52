// Chip dispatch: the chip's counter-buffer parser, metric catalogue, block names and group
// counts. An unsupported chip gives an empty owner, "" or 0 (and the jd1 catalogue). No
// function keeps state; any thread may call them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "types.h"

namespace pfm {

class PfmCounterBufferParser;
class ScalableMetricArrays;

// A new counter-buffer parser of the chip, owned by the caller alone: wb2 for 3, jd1 for 4,
// jd1s for 5, empty otherwise.
PFM_API std::unique_ptr<PfmCounterBufferParser> makePfmCounterBufferParser(PfmArchType arch);

// A new metric catalogue on every call, in shared ownership: wb2 for chip 3, the jd1
// catalogue for every other value.
PFM_API std::shared_ptr<ScalableMetricArrays> makeMetricArrays(PfmArchType arch);

// The chip's names and group counts (pfm::jd1, pfm::wb2, pfm::jd1s); "" or 0 for another chip.
PFM_API std::string getInstanceStr(PfmArchType arch, uint32_t instance);
PFM_API std::string getWrapperStr(PfmArchType arch, uint32_t wrapper);
PFM_API uint32_t getGroupCount(PfmArchType arch, uint32_t enclosureType);

}  // namespace pfm
