// The C functions of the Memory family.  Each checks its arguments, locks the
// handle (999 when the memory is gone, nothing written), calls the memory
// component and writes what it answers whatever the code, except where a
// function says otherwise.  What a failed query leaves (0, the zero record,
// the cleared pages) is written before the query, so a query that ends on a
// throw (a released kernel access, memory running out) leaves the same.
#include <cstdint>
#include <cstring>
#include <string>

#include "include/qzml.h"
#include "src/c_outputs.h"
#include "src/capi.h"
#include "src/handles.h"
#include "src/memory.h"
#include "src/text_result.h"

namespace {

// Used times 100 over total, written only when both sizes were read and the
// total is not 0.
template <typename Used, typename Total>
QzmlReturn memoryPercent(QzmlMemory *memory, unsigned int *utilization, Used used, Total total) {
    // Both pointers are checked before the handle is resolved, so a null argument gives the
    // invalid-argument code even when the handle is stale. Unlike the functions built on
    // alwaysWritten, every early return here leaves *utilization as the caller had it, so the
    // value may be read only after success.
    if (memory == nullptr || utilization == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    // The resolved object stays in scope until the return, so both sizes are read from the same
    // component.
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    // The two queries share one code variable, so the first result has to be tested before the
    // second query runs; otherwise a good total could hide a failed used size.
    const uint64_t usedBytes = used(*object, &code);
    if (code != QZML_SUCCESS) return code;
    const uint64_t totalBytes = total(*object, &code);
    if (code != QZML_SUCCESS) return code;
    // An integer division by zero is undefined, so a total of 0 ends here even though both queries
    // succeeded. With 3 used and 8 total, the line below computes 300 / 8 and stores 37.
    if (totalBytes == 0) return QZML_ERROR_UNKNOWN;
    // used * 100 wraps only beyond 184 PB; the quotient is cut off.
    *utilization = static_cast<unsigned int>(usedBytes * 100u / totalBytes);
    return QZML_SUCCESS;
}

}  // namespace

using qzml::Memory;

// The lambda only names the query; resolving the handle, preparing the output and storing the
// answer are left to alwaysWritten. The same pattern serves the other single-value getters below.
QzmlReturn qzml::capi::qzmlMemoryGetTotal(QzmlMemory *memory, unsigned long long *total) {
    return qzml::alwaysWritten(memory, total, [](Memory &m, QzmlReturn *c) { return m.getTotal(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetUsed(QzmlMemory *memory, unsigned long long *used) {
    return qzml::alwaysWritten(memory, used, [](Memory &m, QzmlReturn *c) { return m.getUsed(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetUsedSystem(QzmlMemory *memory, unsigned long long *used) {
    return qzml::alwaysWritten(memory, used, [](Memory &m, QzmlReturn *c) { return m.getUsedSystem(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetGuestTotal(QzmlMemory *memory, unsigned long long *total) {
    return qzml::alwaysWritten(memory, total, [](Memory &m, QzmlReturn *c) { return m.getGuestTotal(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetGuestUsed(QzmlMemory *memory, unsigned long long *used) {
    return qzml::alwaysWritten(memory, used, [](Memory &m, QzmlReturn *c) { return m.getGuestUsed(c); });
}

// A percentage needs two queries, so this goes through memoryPercent and, unlike the getters
// above, writes nothing on failure.
QzmlReturn qzml::capi::qzmlMemoryGetUtilization(QzmlMemory *memory, unsigned int *utilization) {
    return memoryPercent(
        memory, utilization, [](Memory &m, QzmlReturn *c) { return m.getUsed(c); },
        [](Memory &m, QzmlReturn *c) { return m.getTotal(c); });
}

// Both lambdas must read the guest sizes: pairing a guest size with a host one would still return
// success, but with a meaningless ratio.
QzmlReturn qzml::capi::qzmlMemoryGetGuestUtilization(QzmlMemory *memory, unsigned int *utilization) {
    return memoryPercent(
        memory, utilization, [](Memory &m, QzmlReturn *c) { return m.getGuestUsed(c); },
        [](Memory &m, QzmlReturn *c) { return m.getGuestTotal(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetClock(QzmlMemory *memory, unsigned int *clock) {
    return qzml::alwaysWritten(memory, clock, [](Memory &m, QzmlReturn *c) { return m.getClock(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetMaxClock(QzmlMemory *memory, unsigned int *clock) {
    // The caller keeps the low 32 bits of the maximum clock.
    return qzml::alwaysWritten(memory, clock, [](Memory &m, QzmlReturn *c) { return m.getMaxClock(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetBusWidth(QzmlMemory *memory, unsigned int *busWidth) {
    return qzml::alwaysWritten(memory, busWidth, [](Memory &m, QzmlReturn *c) { return m.getBusWidth(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetBandwidth(QzmlMemory *memory, unsigned int *bandwidth) {
    return qzml::alwaysWritten(memory, bandwidth, [](Memory &m, QzmlReturn *c) { return m.getBandwidth(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetSpeed(QzmlMemory *memory, unsigned int *speed) {
    return qzml::alwaysWritten(memory, speed, [](Memory &m, QzmlReturn *c) { return m.getSpeed(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetType(QzmlMemory *memory, unsigned int *type) {
    return qzml::alwaysWritten(memory, type, [](Memory &m, QzmlReturn *c) { return m.getType(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetTemperature(QzmlMemory *memory, unsigned int *temperature) {
    return qzml::alwaysWritten(memory, temperature, [](Memory &m, QzmlReturn *c) { return m.getTemperature(c); });
}

// The same path as the numeric getters, with a whole record as the value, so a failed query leaves
// a zeroed record instead of a 0.
QzmlReturn qzml::capi::qzmlMemoryGetEdcCounter(QzmlMemory *memory, QzmlMemoryEdcCounter *counter) {
    return qzml::alwaysWritten(memory, counter, [](Memory &m, QzmlReturn *c) { return m.getMemEdcCounter(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetVendor(QzmlMemory *memory, unsigned int length, char *vendor) {
    if (memory == nullptr || vendor == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    // The code is not tested here; it goes to copyTextUnsigned together with the text, so that
    // helper settles both the result and what the buffer receives. The local string keeps the text
    // alive during the copy.
    const std::string text = object->getVendor(&code);
    return qzml::copyTextUnsigned(code, text, vendor, length);
}

QzmlReturn qzml::capi::qzmlMemorySetEccMode(QzmlMemory *memory, unsigned int mode) {
    if (memory == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    // Modes 0 and 1 pass. The range is tested before the handle, so a bad mode on a stale handle
    // reports the argument, not the handle.
    if (mode >= 2) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    // The component reports only through this pointer, so the starting value is what the caller
    // gets if the call stores no code.
    QzmlReturn code = QZML_SUCCESS;
    object->setEccMode(&code, mode);
    return code;
}

// Both outputs are required; a caller interested in one mode must still pass a variable for the
// other.
QzmlReturn qzml::capi::qzmlMemoryGetEccMode(QzmlMemory *memory, unsigned int *current, unsigned int *pending) {
    if (memory == nullptr || current == nullptr || pending == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    *current = 0;
    *pending = 0;
    QzmlReturn code = QZML_SUCCESS;
    // The query fills locals that start at 0, and the caller's variables are assigned only after
    // it returns. A throw halfway therefore leaves the caller two zeros, never one new mode beside
    // an old one.
    uint32_t currentMode = 0, pendingMode = 0;
    object->getEccMode(&code, &currentMode, &pendingMode);
    *current = currentMode;
    *pending = pendingMode;
    return code;
}

QzmlReturn qzml::capi::qzmlMemoryGetRetiredPagesCount(QzmlMemory *memory, QzmlRetiredPagesCount *count) {
    if (memory == nullptr || count == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    // Clears the entire record, not just the two entries filled below.
    std::memset(count, 0, sizeof *count);
    QzmlReturn code = QZML_SUCCESS;
    const uint64_t packed = object->getEccRetiredPagesCount(&code);
    // One 64-bit word whose low half is the count of cause 0.
    count->pageCount[0] = static_cast<uint32_t>(packed);
    // The high half is the count of cause 1: a packed value of 0x0000000200000005 gives
    // pageCount[0] = 5 and pageCount[1] = 2.
    count->pageCount[1] = static_cast<uint32_t>(packed >> 32);
    return code;
}

QzmlReturn qzml::capi::qzmlMemoryGetRetiredPages(QzmlMemory *memory, unsigned int cause, unsigned int count,
                                                 QzmlRetiredPage *pages) {
    // Causes 0 and 1 pass, and a count of 0 is refused. The count must not exceed the real length
    // of the array, because that many records are cleared before the query.
    if (memory == nullptr || pages == nullptr || cause >= 2 || count == 0) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    // The pages are cleared whatever the code, then filled with what the
    // driver answers.
    std::memset(pages, 0, static_cast<size_t>(count) * sizeof(QzmlRetiredPage));
    QzmlReturn code = QZML_SUCCESS;
    // The component writes straight into the caller's array. No number of filled entries is
    // returned, so unfilled ones are known only by their zeros; qzmlMemoryGetRetiredPagesCount
    // gives the counts per cause.
    object->getEccRetiredPagesInfo(&code, cause, count, pages);
    return code;
}

QzmlReturn qzml::capi::qzmlMemoryGetRetiredPagesPendingStatus(QzmlMemory *memory, unsigned int *pending) {
    return qzml::alwaysWritten(memory, pending,
                               [](Memory &m, QzmlReturn *c) { return m.getEccRetiredPagesPendingStatus(c); });
}

QzmlReturn qzml::capi::qzmlMemoryGetEccErrorCounter(QzmlMemory *memory, unsigned int errorType,
                                                    unsigned int counterType, int locationType,
                                                    unsigned long long *count) {
    // These refusals come before alwaysWritten, so *count keeps its old value. Location type 1 is
    // the only one accepted; 0 and 2 both fail.
    if (errorType >= 2 || counterType >= 2 || locationType != 1) return QZML_ERROR_INVALID_ARGUMENT;
    return qzml::alwaysWritten(memory, count, [errorType, counterType](Memory &m, QzmlReturn *c) {
        // The literal 1 equals locationType after the check above, which is why the lambda does
        // not capture it.
        return m.getEccErrors(c, errorType, counterType, 1);
    });
}

QzmlReturn qzml::capi::qzmlMemoryClearEccErrorCounts(QzmlMemory *memory, unsigned int counterType) {
    if (memory == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    // The same two counter types as in qzmlMemoryGetEccErrorCounter, but no error type is taken,
    // so a caller cannot name just one kind of error to clear.
    if (counterType >= 2) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(memory);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    object->clearEccErrors(&code, counterType);
    return code;
}
