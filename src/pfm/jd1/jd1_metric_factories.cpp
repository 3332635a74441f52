// The engine's factories of metric catalogues and metric parsers. Chips without a metric
// parser of their own (jd1s and unknown chips) get the jd1 catalogue but no parser.
#include <memory>
#include <utility>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/jd1/jd1_metric_arrays.h"
#include "src/pfm/jd1/jd1_metric_parser.h"
#include "src/pfm/metric/metric_parser.h"
#include "src/pfm/wb2/wb2_metric_arrays.h"
#include "src/pfm/wb2/wb2_metric_parser.h"

namespace pfm {

std::shared_ptr<ScalableMetricArrays> makeMetricArrays(PfmArchType arch) {
    if (arch == PFM_ARCH_WB2) {
        return std::make_shared<wb2::MetricArrays>();
    }
    return std::make_shared<jd1::MetricArrays>();
}

std::unique_ptr<MetricParser> makeMetricParser(PfmArchType arch, uint32_t period,
                                               std::shared_ptr<ScalableMetricArrays> arrays) {
    std::unique_ptr<MetricParser> parser;
    if (arch == PFM_ARCH_WB2) {
        parser = std::make_unique<wb2::WB2PfmMetricParser>(arch, period);
    } else if (arch == PFM_ARCH_JD1) {
        parser = std::make_unique<jd1::JD1PfmMetricParser>(arch, period);
    } else {
        return nullptr;
    }
    parser->setMetricArrays(std::move(arrays));
    return parser;
}

std::unique_ptr<MetricParser> makeMetricParser(PfmArchType arch, uint32_t period) {
    return makeMetricParser(arch, period, makeMetricArrays(arch));
}

}  // namespace pfm
