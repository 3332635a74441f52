// The C functions of the Vpu family.  Each checks its pointers (3), locks its
// handle (999 and nothing written when the object is gone), calls one
// operation of the video component and hands its value on whatever the code.
// What a failed query leaves (0, the zero record, entries of 0xFFFFFFFF) is
// written before the query, so a query that ends on a throw (a released
// kernel access, memory running out) leaves the same.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "include/qzml.h"
#include "src/c_outputs.h"
#include "src/capi.h"
#include "src/handles.h"
#include "src/vpu.h"

namespace {

constexpr unsigned int kNoSession = 0xFFFFFFFFu;

// The session table of one group copied into the caller's array; entries
// without a session behind them read 0xFFFFFFFF, sessions beyond `count` are
// left out.
template <typename Query>
QzmlReturn vpuSessionStates(QzmlVpu *vpu, unsigned int *states, unsigned int count, Query query) {
    if (vpu == nullptr || states == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    if (count == 0) return QZML_ERROR_INSUFFICIENT_SIZE;
    const auto object = qzml::resolve(vpu);
    if (!object) return object.code;
    std::fill(states, states + count, kNoSession);
    QzmlReturn code = QZML_SUCCESS;
    const std::vector<uint32_t> table = query(*object, &code);
    const size_t copied = std::min<size_t>(table.size(), count);
    std::copy_n(table.begin(), copied, states);
    std::fill(states + copied, states + count, kNoSession);
    return code;
}

// The record of one session.
template <typename Query>
QzmlReturn vpuSessionMetrics(QzmlVpu *vpu, unsigned int sessionId, QzmlVpuSessionMetrics *metrics, Query query) {
    if (vpu == nullptr || metrics == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    const auto object = qzml::resolve(vpu);
    if (!object) return object.code;
    std::memset(metrics, 0, sizeof *metrics);
    QzmlReturn code = QZML_SUCCESS;
    const QzmlVpuSessionMetrics record = query(*object, sessionId, &code);
    std::memcpy(metrics, &record, sizeof(record));
    return code;
}

}  // namespace

QzmlReturn qzml::capi::qzmlVpuGetUtilization(QzmlVpu *vpu, QzmlVpuUtilization *utilization) {
    if (vpu == nullptr || utilization == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    const auto object = qzml::resolve(vpu);
    if (!object) return object.code;
    std::memset(utilization, 0, sizeof *utilization);
    QzmlReturn code = QZML_SUCCESS;
    const QzmlVpuUtilization record = object->getUtilization(&code);
    std::memcpy(utilization, &record, sizeof(record));
    return code;
}

QzmlReturn qzml::capi::qzmlVpuGetClock(QzmlVpu *vpu, unsigned int *clock) {
    return qzml::alwaysWritten(vpu, clock, [](qzml::Vpu &v, QzmlReturn *code) { return v.getClock(code); });
}

QzmlReturn qzml::capi::qzmlVpuGetMaxClock(QzmlVpu *vpu, unsigned int *clock) {
    return qzml::alwaysWritten(vpu, clock, [](qzml::Vpu &v, QzmlReturn *code) { return v.getMaxClock(code); });
}

QzmlReturn qzml::capi::qzmlVpuGetCodecCapacity(QzmlVpu *vpu, unsigned int *encodeCapacity,
                                               unsigned int *decodeCapacity) {
    if (encodeCapacity == nullptr || decodeCapacity == nullptr || vpu == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    const auto object = qzml::resolve(vpu);
    if (!object) return object.code;
    *encodeCapacity = 0;
    QzmlReturn code = QZML_SUCCESS;
    *encodeCapacity = object->getEncodeCapacity(&code);
    // The decode capacity is asked only after a successful encode answer.
    if (code != QZML_SUCCESS) return code;
    *decodeCapacity = 0;
    *decodeCapacity = object->getDecodeCapacity(&code);
    return code;
}

QzmlReturn qzml::capi::qzmlVpuGetEncoderSessionStates(QzmlVpu *vpu, unsigned int *states, unsigned int count) {
    return vpuSessionStates(vpu, states, count,
                            [](qzml::Vpu &v, QzmlReturn *code) { return v.getEncoderSessionStates(code); });
}

QzmlReturn qzml::capi::qzmlVpuGetDecoderSessionStates(QzmlVpu *vpu, unsigned int *states, unsigned int count) {
    return vpuSessionStates(vpu, states, count,
                            [](qzml::Vpu &v, QzmlReturn *code) { return v.getDecoderSessionStates(code); });
}

QzmlReturn qzml::capi::qzmlVpuGetEncoderSessionMetrics(QzmlVpu *vpu, unsigned int sessionId,
                                                       QzmlVpuSessionMetrics *metrics) {
    return vpuSessionMetrics(vpu, sessionId, metrics, [](qzml::Vpu &v, uint32_t id, QzmlReturn *code) {
        return v.getEncoderSessionMetrics(id, code);
    });
}

QzmlReturn qzml::capi::qzmlVpuGetDecoderSessionMetrics(QzmlVpu *vpu, unsigned int sessionId,
                                                       QzmlVpuSessionMetrics *metrics) {
    return vpuSessionMetrics(vpu, sessionId, metrics, [](qzml::Vpu &v, uint32_t id, QzmlReturn *code) {
        return v.getDecoderSessionMetrics(id, code);
    });
}
