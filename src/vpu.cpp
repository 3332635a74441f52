/*
 * Answers video-engine queries by joining a core table, filled once in the constructor, with lists
 * fetched from the feature object on demand. Both sides are matched by core index, so a core's
 * position in the table must equal its index in the driver's lists. The encoder and decoder entry
 * points call ready() and then hand their group to a shared helper; the helpers use the feature
 * object unchecked and depend on that order. Failures travel only through *code, because the zero
 * values returned with them can also be real answers.
 */
#include "src/vpu.h"

#include <cmath>

#include "platform/cml/common/device_model_table.h"
#include "platform/fol/device_object.h"
#include "platform/fol/objects/vpu_feat_obj.h"
#include "sdk/log.h"
#include "src/device.h"
#include "src/qzml_def.h"

namespace qzml {

namespace {

// Core types as the driver's spec reports them. The constructor puts any other type into the group
// of others.
constexpr uint32_t kDecoderCore = 0;
constexpr uint32_t kEncoderCore = 1;

int32_t signedState(qzmp::QzmpReturn state) { return static_cast<int32_t>(state); }

// A quotient cut toward zero to the 32 bits the caller receives; a divisor of
// 0 gives 0, and no reading can make the conversion undefined.
uint32_t meanOf(float sum, uint32_t divisor) {
    if (divisor == 0) return 0;
    const float q = sum / static_cast<float>(divisor);
    // NaN and quotients at or below -2^63 are caught first, because converting them to int64 would
    // be undefined.
    if (std::isnan(q) || q <= -9.2233720e18f) return 0;
    // As a float this limit rounds to 2^32, so larger quotients saturate instead of wrapping.
    if (q >= 4294967295.0f) return 0xFFFFFFFFu;
    // The fraction is dropped: 150 over 4 threads is 37.5 and gives 37. Going through int64 keeps
    // a negative quotient defined; -1.5 becomes -1 and then 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<int64_t>(q));
}

}  // namespace

Vpu::Vpu(unsigned int index, const std::shared_ptr<Device> &owner, uint32_t deviceType)
    : DeviceComponent(index, owner, deviceType) {
    // Without an owner or a video feature the table stays empty, and ready() later answers with
    // QZML_ERROR_NOT_SUPPORTED.
    if (!owner) return;
    CoreTable &table = coreTable_;
    if (auto object = owner->getDeviceObj()) table.featObj = object->vpuFeat;
    if (!table.featObj) return;
    if (auto object = owner->getDeviceObj()) modelName_ = object->getDeviceName().value;

    const auto count = table.featObj->getCoreCount();
    if (count.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Failed to get Vpu core count, st = " << signedState(count.state);
        // From here on the object answers as one without the feature.
        table.cores.clear();
        table.featObj.reset();
        return;
    }

    // The first core that cannot be read ends the walk, and the cores before it stay usable.
    // Skipping it instead would shift later cores in the table and break the match between
    // position and core index. If core 2 of 4 fails, cores 0 and 1 remain and the totals cover
    // only those two.
    for (uint32_t i = 0; i < count.value; ++i) {
        const auto spec = table.featObj->getCoreSpec(i);
        if (spec.state != qzmp::QZMP_OK) {
            QZ_LOGE << "Failed to get Vpu core spec[" << i << "], st = " << signedState(spec.state);
            return;
        }
        const auto &core = spec.value;
        if (core.type.state != qzmp::QZMP_OK) {
            QZ_LOGE << "Failed to get Vpu core type[" << i << "], st = " << signedState(core.type.state);
            return;
        }
        if (core.threadCount.state != qzmp::QZMP_OK) {
            QZ_LOGE << "Failed to get Vpu core th count[" << i << "], st = " << signedState(core.threadCount.state);
            return;
        }
        if (core.maxInstanceCount.state != qzmp::QZMP_OK) {
            QZ_LOGE << "Failed to get Vpu core max inst count[" << i
                    << "], st = " << signedState(core.maxInstanceCount.state);
            return;
        }
        // Nothing is recorded until the type and both counts have proved readable, so a core
        // enters its group, the totals and the core list together or not at all.
        const uint32_t type = static_cast<uint32_t>(core.type.value);
        CoreGroup &group = type == kDecoderCore ? table.decoders : type == kEncoderCore ? table.encoders : table.others;
        group.coreIdxs.push_back(i);
        group.threadTotal += core.threadCount.value;
        group.maxInstTotal += core.maxInstanceCount.value;
        table.cores.push_back(core);
    }
}

Vpu::~Vpu() = default;

// Indices are appended in ascending order, so the front is the lowest encoder. With decoders at 0
// and 1 and encoders at 2 and 3 the result is 2.
uint32_t Vpu::getShowcaseIdx() const {
    const auto &encoders = coreTable_.encoders.coreIdxs;
    return encoders.empty() ? 0u : encoders.front();
}

// After a true result callers may dereference featObj and read cores[0] without further checks. On
// false, *code is already set and the caller only has to return its empty value.
bool Vpu::ready(const char *operation, QzmlReturn *code) const {
    if (!coreTable_.featObj) {
        QZ_LOGE_UNDER(operation) << "Feat not supported !";
        *code = QZML_ERROR_NOT_SUPPORTED;
        return false;
    }
    if (coreTable_.cores.empty()) {
        QZ_LOGE_UNDER(operation) << "Condition not match !";
        *code = QZML_ERROR_UNKNOWN;
        return false;
    }
    return true;
}

QzmlVpuUtilization Vpu::getUtilization(QzmlReturn *code) {
    const QzmlVpuUtilization zero{};
    if (isMediatedVirtualGpu()) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return zero;
    }
    if (!ready(__func__, code)) return zero;
    const CoreTable &table = coreTable_;
    const auto util = table.featObj->getUtilization();
    if (util.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << signedState(util.state);
        *code = toQzmlReturn(util.state);
        return zero;
    }

    float all = 0.0f, enc = 0.0f, dec = 0.0f;
    const CoreGroup *const walk[] = {&table.encoders, &table.decoders, &table.others};
    // Each group is walked separately so that a reading adds to the overall sum and, for encoders
    // and decoders, to its own sum as well. Cores of other kinds count only in the overall figure.
    for (const CoreGroup *group : walk) {
        for (const uint32_t c : group->coreIdxs) {
            // The driver's list may be shorter than the table. One missing core fails the whole
            // query, since a mean over the remaining cores would still be divided by every thread.
            if (c >= util.value.size()) {
                QZ_LOGE << "Failed to get util data for core id " << c;
                *code = QZML_ERROR_UNKNOWN;
                return zero;
            }
            const float value = util.value[c];
            all += value;
            if (group == &table.encoders) enc += value;
            if (group == &table.decoders) dec += value;
        }
    }

    // The per-core values are summed over threads, so each mean divides by
    // the group's thread total.
    const uint32_t threads = table.encoders.threadTotal + table.decoders.threadTotal + table.others.threadTotal;
    QzmlVpuUtilization record{};
    // Suppose one encoder core with 4 threads reads 200 and one decoder core with 4 threads reads
    // 100. The overall value is 300 / 8 = 37, the encoder value 50 and the decoder value 25. A
    // group without threads reports 0.
    record.utilization = meanOf(all, threads);
    record.encoderUtilization = meanOf(enc, table.encoders.threadTotal);
    record.decoderUtilization = meanOf(dec, table.decoders.threadTotal);
    *code = QZML_SUCCESS;
    return record;
}

uint32_t Vpu::getClock(QzmlReturn *code) {
    if (isMediatedVirtualGpu()) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return 0;
    }
    if (!coreTable_.featObj) {
        QZ_LOGE << "Feat not supported !";
        *code = QZML_ERROR_NOT_SUPPORTED;
        return 0;
    }
    // The clocks are asked even when no core was recorded.
    const auto clocks = coreTable_.featObj->getClocks();
    if (clocks.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << signedState(clocks.state);
        *code = toQzmlReturn(clocks.state);
        return 0;
    }
    if (clocks.value.empty()) {
        QZ_LOGE << "Condition not match !";
        *code = QZML_ERROR_UNKNOWN;
        return 0;
    }
    // With no core recorded the index is 0, so the first clock in the driver's list is returned.
    // An encoder index may lie beyond that list, hence the range test that follows.
    const uint32_t i = getShowcaseIdx();
    if (i >= clocks.value.size()) {
        QZ_LOGE << "Showcase index oor, index = " << i << ", vec size = " << static_cast<uint64_t>(clocks.value.size());
        *code = QZML_ERROR_UNKNOWN;
        return 0;
    }
    *code = QZML_SUCCESS;
    return clocks.value[i];
}

uint32_t Vpu::getMaxClock(QzmlReturn *code) {
    if (isMediatedVirtualGpu()) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return 0;
    }
    // Besides the missing feature, this rules out an empty core list, which the indexing at the
    // end relies on.
    if (!ready(__func__, code)) return 0;
    // One model is refused by name, using the name read in the constructor.
    if (modelName_ == qzmp::kMaxClockUnsupportedModel) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return 0;
    }
    // The showcase core is a recorded core: an encoder of the table, or core 0.
    return QZ_CONSUME_MV(coreTable_.cores[getShowcaseIdx()].maxClock, code);
}

// The sum of the encoder cores' maximum session counts, with no driver call. An engine that has
// cores but no encoder gives 0 with success. Unlike the clock and utilisation queries, this one
// does not turn away mediated virtual GPUs.
uint32_t Vpu::getEncodeCapacity(QzmlReturn *code) {
    if (!ready(__func__, code)) return 0;
    *code = QZML_SUCCESS;
    return coreTable_.encoders.maxInstTotal;
}

uint32_t Vpu::getDecodeCapacity(QzmlReturn *code) {
    if (!ready(__func__, code)) return 0;
    *code = QZML_SUCCESS;
    return coreTable_.decoders.maxInstTotal;
}

// Walks the group's cores, taking each core's maximum off the id until the rest fits. With two
// cores of 4 sessions each, session 5 leaves 1 after the first core and becomes slot 1 of the
// second; session 8 is past the end. A core with a maximum of 0 is passed over.
std::pair<uint32_t, uint32_t> Vpu::getIdxBySessionId(const CoreGroup &group, uint32_t sessionId,
                                                     QzmlReturn *code) const {
    // A group without cores is reported as QZML_ERROR_UNKNOWN, not as a bad session id.
    if (group.coreIdxs.empty()) {
        QZ_LOGE << "Condition not match !";
        *code = QZML_ERROR_UNKNOWN;
        return {0, 0};
    }
    uint32_t id = sessionId;
    for (const uint32_t c : group.coreIdxs) {
        const auto &maxInst = coreTable_.cores[c].maxInstanceCount;
        if (maxInst.state != qzmp::QZMP_OK) {
            QZ_LOGE << "Failed get max inst count for core[" << c << "]";
            *code = QZML_ERROR_UNKNOWN;
            return {0, 0};
        }
        if (maxInst.value > id) {
            *code = QZML_SUCCESS;
            return {c, id};
        }
        // Cannot go below zero: this point is reached only when the core's maximum is at most id.
        id -= maxInst.value;
    }
    // The id is at or beyond the group's capacity.
    *code = QZML_ERROR_INVALID_ARGUMENT;
    return {0, 0};
}

QzmlVpuSessionMetrics Vpu::getSessionMetrics(const CoreGroup &group, uint32_t sessionId, QzmlReturn *code) const {
    const QzmlVpuSessionMetrics zero{};
    const auto [core, slot] = getIdxBySessionId(group, sessionId, code);
    // The code has to be tested here, because the pair (0, 0) is also a valid place: the first
    // slot of core 0.
    if (*code != QZML_SUCCESS) return zero;

    // The driver is asked with the slot inside the core, while the record returned to the caller
    // carries the group-wide session id.
    const auto metrics = coreTable_.featObj->getSessionMetrics(core, slot);
    if (metrics.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << signedState(metrics.state);
        *code = toQzmlReturn(metrics.state);
        return zero;
    }

    // The six words of the driver's record in their order, then the codec.
    const auto &m = metrics.value;
    const qzmp::Sv<uint32_t> *const counters[] = {&m.ownerId, &m.metric1, &m.metric2,
                                                  &m.metric3, &m.metric4, &m.metric5};
    // Stops the build if more counters are listed than the public record has room for.
    static_assert(sizeof(counters) / sizeof(counters[0]) <= sizeof(zero.metric) / sizeof(zero.metric[0]));
    QzmlVpuSessionMetrics record{};
    record.sessionId = sessionId;
    for (size_t i = 0; i < sizeof(counters) / sizeof(counters[0]); ++i) {
        record.metric[i] = QZ_CONSUME_MV(*counters[i], code);
        // One unreadable counter discards the whole record, so the caller never sees a partly
        // filled one.
        if (*code != QZML_SUCCESS) return zero;
    }
    record.codecFormat = static_cast<uint32_t>(QZ_CONSUME_MV(m.codecFormat, code));
    if (*code != QZML_SUCCESS) return zero;
    return record;
}

QzmlVpuSessionMetrics Vpu::getEncoderSessionMetrics(uint32_t sessionId, QzmlReturn *code) {
    if (!ready(__func__, code)) return {};
    return getSessionMetrics(coreTable_.encoders, sessionId, code);
}

QzmlVpuSessionMetrics Vpu::getDecoderSessionMetrics(uint32_t sessionId, QzmlReturn *code) {
    if (!ready(__func__, code)) return {};
    return getSessionMetrics(coreTable_.decoders, sessionId, code);
}

std::vector<uint32_t> Vpu::getSessionStates(const CoreGroup &group, QzmlReturn *code) const {
    const auto active = coreTable_.featObj->getSessionStates();
    if (active.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << signedState(active.state);
        *code = toQzmlReturn(active.state);
        return {};
    }
    if (active.value.empty()) {
        QZ_LOGE << "Condition not match !";
        *code = QZML_ERROR_UNKNOWN;
        return {};
    }

    // One entry per possible session, all free at first. A group without cores gives an empty list
    // with success, where the metrics query would report an error.
    std::vector<uint32_t> table(group.maxInstTotal, 0u);
    // Kept in 64 bits so that it cannot wrap, even where the 32-bit total that sized the table
    // could.
    uint64_t offset = 0;
    for (const uint32_t c : group.coreIdxs) {
        if (c >= active.value.size()) {
            QZ_LOGE << "Core index oor, index = " << c << ", vec size = " << static_cast<uint64_t>(active.value.size());
            *code = QZML_ERROR_UNKNOWN;
            return table;
        }
        const auto &maxInst = coreTable_.cores[c].maxInstanceCount;
        if (maxInst.state != qzmp::QZMP_OK) {
            QZ_LOGE << "Failed get max inst count for core[" << c << "]";
            *code = QZML_ERROR_UNKNOWN;
            return {};
        }
        // Only the core's own slots are its part of the table: a slot the
        // kernel lists at or beyond the core's maximum would mark a session
        // of the next core, or fall outside the table.
        for (const uint32_t k : active.value[c]) {
            if (k < maxInst.value && offset + k < table.size()) table[offset + k] = 1;
        }
        // Advances by the core's full maximum, however many sessions are active. This is the
        // numbering getIdxBySessionId undoes, so entry n here is session id n there.
        offset += maxInst.value;
    }
    *code = QZML_SUCCESS;
    return table;
}

std::vector<uint32_t> Vpu::getEncoderSessionStates(QzmlReturn *code) {
    if (!ready(__func__, code)) return {};
    return getSessionStates(coreTable_.encoders, code);
}

std::vector<uint32_t> Vpu::getDecoderSessionStates(QzmlReturn *code) {
    if (!ready(__func__, code)) return {};
    return getSessionStates(coreTable_.decoders, code);
}

}  // namespace qzml
