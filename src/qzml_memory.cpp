// The C functions of the Memory family.  Each checks its arguments, locks the
// handle (999 when the memory is gone, nothing written), calls the memory
// component and writes what it answers whatever the code, except where a
// function says otherwise.
#include <cstdint>
#include <cstring>
#include <string>

#include "include/qzml.h"
#include "src/handles.h"
#include "src/memory.h"
#include "src/text_result.h"

namespace {

template <typename Out, typename Query>
QzmlReturn memoryValue(QzmlMemory *memory, Out *out, Query query) {
    if (memory == nullptr || out == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const auto value = query(*object, &code);
    *out = static_cast<Out>(value);
    return code;
}

// Used times 100 over total, written only when both sizes were read and the
// total is not 0.
template <typename Used, typename Total>
QzmlReturn memoryPercent(QzmlMemory *memory, unsigned int *utilization, Used used, Total total) {
    if (memory == nullptr || utilization == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const uint64_t usedBytes = used(*object, &code);
    if (code != QZML_SUCCESS) return code;
    const uint64_t totalBytes = total(*object, &code);
    if (code != QZML_SUCCESS) return code;
    if (totalBytes == 0) return QZML_ERROR_UNKNOWN;
    // used * 100 wraps only beyond 184 PB; the quotient is cut off.
    *utilization = static_cast<unsigned int>(usedBytes * 100u / totalBytes);
    return QZML_SUCCESS;
}

}  // namespace

using qzml::Memory;

extern "C" QZML_API QzmlReturn qzmlMemoryGetTotal(QzmlMemory *memory, unsigned long long *total) {
    return memoryValue(memory, total, [](Memory &m, QzmlReturn *c) { return m.getTotal(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetUsed(QzmlMemory *memory, unsigned long long *used) {
    return memoryValue(memory, used, [](Memory &m, QzmlReturn *c) { return m.getUsed(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetUsedSystem(QzmlMemory *memory, unsigned long long *used) {
    return memoryValue(memory, used, [](Memory &m, QzmlReturn *c) { return m.getUsedSystem(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetGuestTotal(QzmlMemory *memory, unsigned long long *total) {
    return memoryValue(memory, total, [](Memory &m, QzmlReturn *c) { return m.getGuestTotal(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetGuestUsed(QzmlMemory *memory, unsigned long long *used) {
    return memoryValue(memory, used, [](Memory &m, QzmlReturn *c) { return m.getGuestUsed(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetUtilization(QzmlMemory *memory, unsigned int *utilization) {
    return memoryPercent(
        memory, utilization, [](Memory &m, QzmlReturn *c) { return m.getUsed(c); },
        [](Memory &m, QzmlReturn *c) { return m.getTotal(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetGuestUtilization(QzmlMemory *memory, unsigned int *utilization) {
    return memoryPercent(
        memory, utilization, [](Memory &m, QzmlReturn *c) { return m.getGuestUsed(c); },
        [](Memory &m, QzmlReturn *c) { return m.getGuestTotal(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetClock(QzmlMemory *memory, unsigned int *clock) {
    return memoryValue(memory, clock, [](Memory &m, QzmlReturn *c) { return m.getClock(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetMaxClock(QzmlMemory *memory, unsigned int *clock) {
    // The caller keeps the low 32 bits of the maximum clock.
    return memoryValue(memory, clock, [](Memory &m, QzmlReturn *c) { return m.getMaxClock(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetBusWidth(QzmlMemory *memory, unsigned int *busWidth) {
    return memoryValue(memory, busWidth, [](Memory &m, QzmlReturn *c) { return m.getBusWidth(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetBandwidth(QzmlMemory *memory, unsigned int *bandwidth) {
    return memoryValue(memory, bandwidth, [](Memory &m, QzmlReturn *c) { return m.getBandwidth(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetSpeed(QzmlMemory *memory, unsigned int *speed) {
    return memoryValue(memory, speed, [](Memory &m, QzmlReturn *c) { return m.getSpeed(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetType(QzmlMemory *memory, unsigned int *type) {
    return memoryValue(memory, type, [](Memory &m, QzmlReturn *c) { return m.getType(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetTemperature(QzmlMemory *memory, unsigned int *temperature) {
    return memoryValue(memory, temperature, [](Memory &m, QzmlReturn *c) { return m.getTemperature(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetEdcCounter(QzmlMemory *memory, QzmlMemoryEdcCounter *counter) {
    return memoryValue(memory, counter, [](Memory &m, QzmlReturn *c) { return m.getMemEdcCounter(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetVendor(QzmlMemory *memory, unsigned int length, char *vendor) {
    if (memory == nullptr || vendor == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const std::string text = object->getVendor(&code);
    return qzml::copyTextUnsigned(code, text, vendor, length);
}

extern "C" QZML_API QzmlReturn qzmlMemorySetEccMode(QzmlMemory *memory, unsigned int mode) {
    if (memory == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    if (mode >= 2) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    object->setEccMode(&code, mode);
    return code;
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetEccMode(QzmlMemory *memory, unsigned int *current, unsigned int *pending) {
    if (memory == nullptr || current == nullptr || pending == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    uint32_t currentMode = 0, pendingMode = 0;
    object->getEccMode(&code, &currentMode, &pendingMode);
    *current = currentMode;
    *pending = pendingMode;
    return code;
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetRetiredPagesCount(QzmlMemory *memory, QzmlRetiredPagesCount *count) {
    if (memory == nullptr || count == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const uint64_t packed = object->getEccRetiredPagesCount(&code);
    // One 64-bit word whose low half is the count of cause 0.
    count->pageCount[0] = static_cast<uint32_t>(packed);
    count->pageCount[1] = static_cast<uint32_t>(packed >> 32);
    return code;
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetRetiredPages(QzmlMemory *memory, unsigned int cause, unsigned int count,
                                                         QzmlRetiredPage *pages) {
    if (memory == nullptr || pages == nullptr || cause >= 2 || count == 0) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    std::memset(pages, 0, static_cast<size_t>(count) * sizeof(QzmlRetiredPage));
    QzmlReturn code = QZML_SUCCESS;
    object->getEccRetiredPagesInfo(&code, cause, count, pages);
    return code;
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetRetiredPagesPendingStatus(QzmlMemory *memory, unsigned int *pending) {
    return memoryValue(memory, pending, [](Memory &m, QzmlReturn *c) { return m.getEccRetiredPagesPendingStatus(c); });
}

extern "C" QZML_API QzmlReturn qzmlMemoryGetEccErrorCounter(QzmlMemory *memory, unsigned int errorType,
                                                            unsigned int counterType, int locationType,
                                                            unsigned long long *count) {
    if (errorType >= 2 || counterType >= 2 || locationType != 1) return QZML_ERROR_INVALID_ARGUMENT;
    return memoryValue(memory, count, [errorType, counterType](Memory &m, QzmlReturn *c) {
        return m.getEccErrors(c, errorType, counterType, 1);
    });
}

extern "C" QZML_API QzmlReturn qzmlMemoryClearEccErrorCounts(QzmlMemory *memory, unsigned int counterType) {
    if (memory == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    if (counterType >= 2) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    object->clearEccErrors(&code, counterType);
    return code;
}
