/*
 * Answers the memory and ECC queries of one device by asking the driver's feature objects and
 * turning their states into QzmlReturn codes. Plain memory readings go through feature(), while
 * guest usage and ECC calls fetch their own feature with deviceFeature(). When a feature is not
 * there, a method returns at once with zero or empty results and leaves the code to that lookup.
 * Otherwise the code comes from the driver's answer, so callers must read it before they trust a
 * returned zero.
 */
#include "src/memory.h"

#include <cstring>

#include "platform/cml/common/device_model_table.h"
#include "platform/fol/device_object.h"
#include "platform/fol/objects/feat_objs.h"
#include "sdk/log.h"
#include "src/device.h"
#include "src/qzml_def.h"

namespace qzml {

namespace {

// Hz to MHz, before the state is looked at.
qzmp::Sv<uint64_t> toMhz(const qzmp::Sv<uint64_t> &hz) { return qzmp::Sv<uint64_t>(hz.state, hz.value / 1000000u); }

}  // namespace

// The member pointer picks the device's memory feature as the one feature() hands to the getters
// below.
Memory::Memory(unsigned int index, const std::shared_ptr<Device> &owner, uint32_t deviceType)
    : FeatureComponent(index, owner, deviceType, &qzmp::DeviceObj::memoryFeat, __FILE_NAME__) {}

Memory::~Memory() = default;

uint64_t Memory::getTotal(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    return feat ? QZ_CONSUME_MV(feat->getMemoryInfo(), code) : 0;
}

uint64_t Memory::getUsed(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    return feat ? QZ_CONSUME_MV(feat->getMemoryUsage(), code) : 0;
}

uint64_t Memory::getUsedSystem(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    return feat ? QZ_CONSUME_MV(feat->getSharedMemoryUsage(), code) : 0;
}

// Shared by the two guest getters. They pass their own __func__ as `operation`, so that a failure
// is logged under the getter's name and not this helper's.
uint64_t Memory::guestUsage(QzmlReturn *code, bool total, const char *operation) {
    const auto virtualFeat = deviceFeature(&qzmp::DeviceObj::virtualFeat, code, operation);
    if (!virtualFeat) return 0;
    const auto usage = virtualFeat->getGuestMemoryUsage();
    // There are two levels of state: the query as a whole, checked here, and then the chosen
    // field, which carries a state of its own and is consumed below.
    if (usage.state != qzmp::QZMP_OK) {
        QZ_LOGE_UNDER(operation) << "Mv error, state = " << static_cast<int32_t>(usage.state);
        *code = toQzmlReturn(usage.state);
        return 0;
    }
    return QZ_CONSUME_MV(total ? usage.value.total : usage.value.used, code);
}

uint64_t Memory::getGuestTotal(QzmlReturn *code) { return guestUsage(code, true, __func__); }

uint64_t Memory::getGuestUsed(QzmlReturn *code) { return guestUsage(code, false, __func__); }

uint32_t Memory::getClock(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    // The division to MHz comes before the narrowing, so clocks above 4.29 GHz still fit in 32
    // bits. Fractions are dropped: 1,250,900,000 Hz gives 1250.
    return feat ? static_cast<uint32_t>(QZ_CONSUME_MV(toMhz(feat->getMemoryClock()), code)) : 0;
}

uint64_t Memory::getMaxClock(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return 0;
    // Checked after the feature look-up, so a missing feature is reported first; for this model
    // the driver is not asked for the clock.
    if (modelName() == qzmp::kMaxClockUnsupportedModel) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return 0;
    }
    return QZ_CONSUME_MV(toMhz(feat->getMaxMemoryClock()), code);
}

uint32_t Memory::getBusWidth(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    return feat ? QZ_CONSUME_MV(feat->getBusWidth(), code) : 0;
}

uint32_t Memory::getBandwidth(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    return feat ? QZ_CONSUME_MV(feat->getBandwidth(), code) : 0;
}

uint32_t Memory::getSpeed(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    return feat ? QZ_CONSUME_MV(feat->getDataRate(), code) : 0;
}

uint32_t Memory::getType(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    return feat ? static_cast<uint32_t>(QZ_CONSUME_MV(feat->getMemoryType(), code)) : 0;
}

std::string Memory::getVendor(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    return feat ? QZ_CONSUME_MV(feat->getMemoryVendor(), code) : std::string();
}

uint32_t Memory::getTemperature(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    return feat ? QZ_CONSUME_MV(feat->getMemoryTemperature(), code) : 0;
}

QzmlMemoryEdcCounter Memory::getMemEdcCounter(QzmlReturn *code) {
    // Stays all zero and is what every failing path returns; good readings gather in `read`
    // instead.
    QzmlMemoryEdcCounter counters{};
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return counters;
    const auto edc = feat->getMemoryEdc();
    if (edc.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<int32_t>(edc.state);
        *code = toQzmlReturn(edc.state);
        return counters;
    }
    *code = QZML_SUCCESS;
    // Lets the loop treat the four named counters as an array; the position here is the index in
    // the caller's record.
    const qzmp::Sv<uint32_t> *fields[4] = {&edc.value.edcCounter0, &edc.value.edcCounter1, &edc.value.edcCounter2,
                                           &edc.value.edcCounter3};
    QzmlMemoryEdcCounter read{};
    for (int i = 0; i < 4; ++i) {
        // Each counter has its own state, and consuming it updates *code. If counters 0 and 1 are
        // read and counter 2 fails, the caller gets four zeroes and the code of counter 2.
        read.edcCounter[i] = QZ_CONSUME_MV(*fields[i], code);
        // One unreadable counter makes the whole record unreliable.
        if (*code != QZML_SUCCESS) return counters;
    }
    return read;
}

void Memory::setEccMode(QzmlReturn *code, uint32_t mode) {
    const auto ecc = deviceFeature(&qzmp::DeviceObj::eccFeat, code, __func__);
    if (!ecc) return;
    *code = toQzmlReturn(ecc->setEccMode(static_cast<qzmp::EccMode>(mode)).state);
}

// Both outputs are written on every path, so the two pointers must be valid even when the device
// has no ECC feature.
void Memory::getEccMode(QzmlReturn *code, uint32_t *current, uint32_t *pending) {
    const auto ecc = deviceFeature(&qzmp::DeviceObj::eccFeat, code, __func__);
    if (!ecc) {
        *current = 0;
        *pending = 0;
        return;
    }
    // With current mode 1 and flag 1, pending comes out as 0; with current 0 and flag 1 it is 1;
    // with flag 0 it equals the current mode.
    const auto mode = ecc->getEccMode();
    *code = toQzmlReturn(mode.state);
    // The pending byte says whether the next boot flips the current mode.
    *current = static_cast<uint32_t>(mode.value.currentMode);
    *pending = static_cast<uint32_t>(mode.value.currentMode) ^ static_cast<uint32_t>(mode.value.pendingFlag);
}

uint64_t Memory::getEccRetiredPagesCount(QzmlReturn *code) {
    const auto ecc = deviceFeature(&qzmp::DeviceObj::eccFeat, code, __func__);
    if (!ecc) return 0;
    const auto count = ecc->getRetiredPageCount();
    if (count.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<int32_t>(count.state);
        *code = toQzmlReturn(count.state);
        return 0;
    }
    *code = QZML_SUCCESS;
    // The two counts travel in one number, pageCount1 in the upper 32 bits. It is widened before
    // the shift so that no bits are lost: pageCount1 = 1 and pageCount0 = 5 give 4294967301.
    return (static_cast<uint64_t>(count.value.pageCount1) << 32) | count.value.pageCount0;
}

// `pages` must have room for `count` records, as all of them are zeroed whether or not the query
// succeeds.
void Memory::getEccRetiredPagesInfo(QzmlReturn *code, uint32_t cause, uint32_t count, QzmlRetiredPage *pages) {
    const auto clear = [&] { std::memset(pages, 0, static_cast<size_t>(count) * sizeof(QzmlRetiredPage)); };
    const auto ecc = deviceFeature(&qzmp::DeviceObj::eccFeat, code, __func__);
    if (!ecc) {
        clear();
        return;
    }
    const qzmp::QueryEccPageRetirementInfoParam param{cause, count};
    const auto info = ecc->getRetiredPageInfo(param);
    clear();
    *code = toQzmlReturn(info.state);
    const auto &list = info.value.pages;
    // Bounded by both the driver's list and the caller's room. With count 4, a list of two leaves
    // the last two records zero, and a list of six is cut to four.
    for (size_t i = 0; i < list.size() && i < count; ++i) {
        pages[i].value0 = list[i].word0;
        pages[i].value1 = list[i].word1;
    }
}

uint32_t Memory::getEccRetiredPagesPendingStatus(QzmlReturn *code) {
    const auto ecc = deviceFeature(&qzmp::DeviceObj::eccFeat, code, __func__);
    if (!ecc) return 0;
    const qzmp::QueryEccPendingErrorInfoParam param{1};
    const auto info = ecc->getPendingErrorInfo(param);
    *code = toQzmlReturn(info.state);
    // A yes-or-no answer, not a count: three pending entries still give 1.
    return info.value.entries.empty() ? 0 : 1;
}

uint64_t Memory::getEccErrors(QzmlReturn *code, uint32_t first, uint32_t second, uint32_t third) {
    const auto ecc = deviceFeature(&qzmp::DeviceObj::eccFeat, code, __func__);
    if (!ecc) return 0;
    // The driver takes the counter type ahead of the error type.
    const qzmp::QueryEccErrorsParam param{second, first, third};
    // Arguments 0, 1, 2 therefore reach the driver as {1, 0, 2}; swapping the first two back would
    // query a different counter.
    const auto count = ecc->getEccErrorCount(param);
    *code = toQzmlReturn(count.state);
    // Returned whatever the state is, so it means something only when *code is QZML_SUCCESS.
    return count.value;
}

void Memory::clearEccErrors(QzmlReturn *code, uint32_t counterType) {
    const auto ecc = deviceFeature(&qzmp::DeviceObj::eccFeat, code, __func__);
    if (!ecc) return;
    *code = toQzmlReturn(ecc->clearEccErrorCount(static_cast<qzmp::EccCounterType>(counterType)).state);
}

}  // namespace qzml
