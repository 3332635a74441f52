// The C functions of the Device family: components, identity and board.
// What a failed query leaves in a number or record written whatever the code
// (0, the zero record) is written before the query, so a query that ends on
// a throw (a released kernel access, memory running out) leaves the same.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "sdk/log.h"
#include "src/c_outputs.h"
#include "src/capi.h"
#include "src/device.h"
#include "src/device_c_routines.h"
#include "src/gpu.h"
#include "src/handles.h"
#include "src/library.h"
#include "src/memory.h"
#include "src/text_result.h"
#include "src/vpu.h"

using qzml::Device;

namespace {

// The first component of its type; 999 when the device has none.
template <typename Component, typename Handle>
QzmlReturn componentHandle(QzmlDevice *device, Handle **out, qzml::HandleRegistry<Handle> &registry) {
    // Null pointers are refused before the handle is looked up, so a bad argument is reported as
    // such even when the device handle is stale too. The early returns here leave `*out` as the
    // caller had it.
    if (device == nullptr || out == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    const auto &list = object->components<Component>();
    // A null front entry counts as having no component at all. The three entry points below differ
    // in nothing but the component type and the registry they pass.
    if (list.empty() || !list.front()) return QZML_ERROR_UNKNOWN;
    // The era is the one the device handle was resolved in, not that of whichever library is live
    // by now, which ties the component's handle to the same library life as its device.
    return registry.getOrCreate(list.front(), object.era, out);
}

// A text of the device copied by an unsigned-length rule.
template <typename Query>
QzmlReturn unsignedText(QzmlDevice *device, char *buffer, unsigned int length, Query query) {
    if (device == nullptr || buffer == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    // The query's code is not acted on here: text and code go on together, and copyTextUnsigned
    // settles what the buffer and the caller get.
    const std::string text = query(*object, &code);
    return qzml::copyTextUnsigned(code, text, buffer, length);
}

}  // namespace

QzmlReturn qzml::capi::qzmlDeviceInitGpu(QzmlDevice *device, QzmlGpu **gpu) {
    return componentHandle<qzml::Gpu>(device, gpu, qzml::gpuHandleRegistry());
}

QzmlReturn qzml::capi::qzmlDeviceInitMemory(QzmlDevice *device, QzmlMemory **memory) {
    return componentHandle<qzml::Memory>(device, memory, qzml::memoryHandleRegistry());
}

QzmlReturn qzml::capi::qzmlDeviceInitVpu(QzmlDevice *device, QzmlVpu **vpu) {
    return componentHandle<qzml::Vpu>(device, vpu, qzml::vpuHandleRegistry());
}

QzmlReturn qzml::capi::qzmlDeviceGetIndex(QzmlDevice *device, unsigned int *index) {
    if (device == nullptr || index == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    // Tested before the library is asked, so a device of this type gets "not supported" whatever
    // position the library might give for it.
    if (object->getType(&code) == qzmp::DEV_TYPE_MDEV) return QZML_ERROR_NOT_SUPPORTED;
    // The device was resolved a moment ago, but the library can have been shut down on another
    // thread since; the null test covers that gap.
    auto library = qzml::lockLiveLibrary();
    if (!library) return QZML_ERROR_UNKNOWN;
    // kNoDeviceIndex is a marker and not a position, so it is caught before the write and `*index`
    // is set on success alone. qzmlDeviceRegisterEvents hands this same number to the event set to
    // name the device, so a change to the order reaches events as well.
    const uint32_t position = library->getDeviceIndex(object);
    // A device that the library does not order has no index to report.
    if (position == qzml::kNoDeviceIndex) return QZML_ERROR_NOT_FOUND;
    *index = position;
    return QZML_SUCCESS;
}

QzmlReturn qzml::capi::qzmlDeviceGetUUID(QzmlDevice *device, char *uuid, int length) {
    if (device == nullptr || uuid == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    // The key is read without a query that could fail, hence the constant success code; what can
    // still go wrong is the length, which the copy routine judges.
    return qzml::copyTextSigned(QZML_SUCCESS, object->getKey(), uuid, length);
}

QzmlReturn qzml::capi::qzmlDeviceGetName(QzmlDevice *device, char *name, int length) {
    if (device == nullptr || name == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const std::string text = object->getName(&code);
    // The length is an int here, so the text goes through the signed rule. Under the unsigned one
    // a length of -1 would read as 4294967295 and pass for a huge buffer.
    return qzml::copyTextSigned(code, text, name, length);
}

QzmlReturn qzml::capi::qzmlDeviceGetPciInfo(QzmlDevice *device, QzmlPciInfo *pciInfo) {
    if (device == nullptr || pciInfo == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    const auto object = qzml::resolve(device);
    if (!object) return object.code;
    // The device writes the whole record, the zero one on any failure.
    QzmlReturn code = QZML_SUCCESS;
    // Nothing is zeroed on this side, so a failure path added to Device::getPciInfo has to write
    // the zero record itself.
    object->getPciInfo(pciInfo, &code);
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetGpuPath(QzmlDevice *device, char *path, unsigned int length) {
    return unsignedText(device, path, length, [](Device &d, QzmlReturn *c) { return d.getGpuPath(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetPrimaryPath(QzmlDevice *device, char *path, unsigned int length) {
    return unsignedText(device, path, length, [](Device &d, QzmlReturn *c) { return d.getPrimaryPath(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetRenderPath(QzmlDevice *device, char *path, unsigned int length) {
    return unsignedText(device, path, length, [](Device &d, QzmlReturn *c) { return d.getRenderPath(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetIonPath(QzmlDevice *device, char *path, unsigned int length) {
    return unsignedText(device, path, length, [](Device &d, QzmlReturn *c) { return d.getIonPath(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetQzBiosVersion(QzmlDevice *device, char *version, unsigned int length) {
    return unsignedText(device, version, length, [](Device &d, QzmlReturn *c) { return d.getQzBiosVersion(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetVbiosVersion(QzmlDevice *device, char *version, unsigned int length) {
    // An alias: both entry points give the same text, and a change to the one above shows in both.
    return capi::qzmlDeviceGetQzBiosVersion(device, version, length);
}

QzmlReturn qzml::capi::qzmlDeviceGetQzRtosVersion(QzmlDevice *device, char *version, unsigned int length) {
    return unsignedText(device, version, length, [](Device &d, QzmlReturn *c) { return d.getQzRtosVersion(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetSerialNumber(QzmlDevice *device, unsigned int length, char *serialNumber) {
    // This entry point takes the length before the buffer, the reverse of its neighbours, so the
    // two arguments swap places on the way to unsignedText.
    return unsignedText(device, serialNumber, length, [](Device &d, QzmlReturn *c) { return d.getSerialNumber(c); });
}

namespace {

// Shared by the speed and RPM calls, which differ only in `rpm`. The fan number is checked against
// the device's own count first, and until that check has passed `*out` keeps the caller's value;
// after it, a failed reading leaves a number there beside the error code.
QzmlReturn fanValue(QzmlDevice *device, unsigned int fan, unsigned int *out, bool rpm) {
    if (device == nullptr || out == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    const auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const uint32_t count = object->getFanCount(&code);
    if (code != QZML_SUCCESS) return code;
    // Must come before the range test: the count is unsigned, so with no fans `count - 1` would
    // wrap to 4294967295 and let any fan number through.
    if (count == 0) return QZML_ERROR_NOT_SUPPORTED;
    // Fans are numbered from 0: with a count of 2, fans 0 and 1 pass and fan 2 is refused.
    if (fan > count - 1) return QZML_ERROR_INVALID_ARGUMENT;
    *out = 0;
    *out = rpm ? object->getFanRpm(fan, &code) : object->getFanSpeed(fan, &code);
    return code;
}

}  // namespace

QzmlReturn qzml::capi::qzmlDeviceGetBrand(QzmlDevice *device, QzmlBrandType *brand) {
    return alwaysWritten(device, brand, [](Device &d, QzmlReturn *c) { return d.getBrand(c); });
}

QzmlReturn qzml::capi::qzmlDeviceCountFan(QzmlDevice *device, unsigned int *count) {
    // The same getFanCount bounds the fan number in fanValue, so a caller can walk the fans from 0
    // up to this count, exclusive.
    return alwaysWritten(device, count, [](Device &d, QzmlReturn *c) { return d.getFanCount(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetFanSpeed(QzmlDevice *device, unsigned int fan, unsigned int *speed) {
    return fanValue(device, fan, speed, false);
}

QzmlReturn qzml::capi::qzmlDeviceGetFanRpm(QzmlDevice *device, unsigned int fan, unsigned int *rpm) {
    return fanValue(device, fan, rpm, true);
}

QzmlReturn qzml::capi::qzmlDeviceGetPowerUsage(QzmlDevice *device, unsigned int *power) {
    return alwaysWritten(device, power, [](Device &d, QzmlReturn *c) { return d.getPowerUsage(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetProperty(QzmlDevice *device, QzmlDeviceProperty *property) {
    if (device == nullptr || property == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    property->value = 0;
    QzmlReturn code = QZML_SUCCESS;
    property->value = object->getProperty(&code);
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetPerformanceState(QzmlDevice *device, unsigned int *state) {
    return alwaysWritten(device, state, [](Device &d, QzmlReturn *c) { return d.getPerformanceState(c); });
}

QzmlReturn qzml::capi::qzmlDeviceSetPerformanceState(QzmlDevice *device, unsigned int state) {
    // States 0 to 15 are accepted. The range is tested before the handle is resolved, so a state
    // of 16 on a stale handle reports the bad argument and not the stale handle.
    if (device == nullptr || state >= 16) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    object->setPerformanceState(state, &code);
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetVeskComputeCapability(QzmlDevice *device, unsigned int *major,
                                                          unsigned int *minor) {
    if (device == nullptr || major == nullptr || minor == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    // Both version numbers come packed in one decimal value, major times ten plus minor: 21 is
    // split into major 2 and minor 1. The minor number therefore has a single digit, and 30 reads
    // as 3 and 0.
    const uint32_t value = object->getVeskComputeCapability(&code);
    // A failed query returns before either number is written, so the caller never sees one half of
    // a version without the other.
    if (code != QZML_SUCCESS) return code;
    *major = value / 10;
    *minor = value % 10;
    return QZML_SUCCESS;
}

QzmlReturn qzml::capi::qzmlDeviceCountDisplayInterface(QzmlDevice *device, unsigned int *count) {
    return alwaysWritten(device, count, [](Device &d, QzmlReturn *c) { return d.getDisplayInterfaceCount(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetDisplayInterfaceSpec(QzmlDevice *device, unsigned int index,
                                                         QzmlDispIntfSpec *spec) {
    return alwaysWritten(device, spec,
                         [index](Device &d, QzmlReturn *c) { return d.getDisplayInterfaceSpec(index, c); });
}

QzmlReturn qzml::capi::qzmlDeviceCountGpuCores(QzmlDevice *device, unsigned int *count) {
    return alwaysWritten(device, count, [](Device &d, QzmlReturn *c) { return d.countGpuCores(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetAdapterName(QzmlDevice *device, wchar_t *name, int length) {
    if (device == nullptr || name == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const std::wstring text = object->getAdapterName(&code);
    return qzml::copyWideText(code, text, name, length);
}

QzmlReturn qzml::capi::qzmlDeviceGetPhyDeviceUuid(QzmlDevice *device, char *uuid, unsigned int length) {
    if (device == nullptr || uuid == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const uint32_t type = object->getType(&code);
    // The parent lookup is handed over as a callable and not run here, so copyParentUuid has the
    // device type in hand before anything is asked of the parent.
    return qzml::copyParentUuid(
        type,
        [&object](QzmlReturn *c) {
            // A device without a parent gives an empty text instead of a null dereference. The
            // lambda returns a string of its own, which outlives the reference to the parent that
            // ends with it.
            auto parent = object->getParent(c);
            return parent ? parent->getKey() : std::string();
        },
        uuid, length);
}

QzmlReturn qzml::capi::qzmlDeviceReset(QzmlDevice *device) {
    if (device == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    object->reset(&code);
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceResetEventBuffer(QzmlDevice *device) {
    if (device == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    object->resetEventBuffer(&code);
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetPcieSlotInfo(QzmlDevice *device, QzmlPciSlotInfo *slotInfo) {
    return alwaysWritten(device, slotInfo, [](Device &d, QzmlReturn *c) { return d.getPcieSlotInfo(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetPcieReplayCounter(QzmlDevice *device, unsigned long long *counter) {
    return alwaysWritten(device, counter, [](Device &d, QzmlReturn *c) { return d.getPcieReplayCounter(c); });
}

QzmlReturn qzml::capi::qzmlDeviceStartPciePerf(QzmlDevice *device, unsigned int *measurementId) {
    // The id written here is what the calls for the bandwidth data and for the stop take as
    // `measurementId`, so a caller starts first and keeps the id until it has stopped the
    // measurement.
    return alwaysWritten(device, measurementId, [](Device &d, QzmlReturn *c) { return d.startPciePerf(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetPcieBandWidthData(QzmlDevice *device, unsigned int measurementId,
                                                      QzmlPcieBandWidthData *data) {
    if (device == nullptr || data == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const QzmlPcieBandWidthData result = object->getPcieBandWidthData(measurementId, &code);
    // The result is held in a local and copied out on success alone. Unlike the functions built on
    // alwaysWritten, a failure leaves the caller's record as it was.
    if (code == QZML_SUCCESS) *data = result;
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceStopPciePerf(QzmlDevice *device, unsigned int measurementId) {
    if (device == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    object->stopPciePerf(measurementId, &code);
    return code;
}

namespace qzml {

// The handle form: it resolves the device and leaves the rest to the overload below, so the rule
// for the flag stands in one place.
QzmlReturn isQzLinkSupported(QzmlDevice *device, bool *supported) {
    if (device == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = resolve(device);
    if (!object) return object.code;
    return isQzLinkSupported(*object, supported);
}

// `supported` may be null when the caller wants just the code of the property query. It is written
// on success alone, so a caller that reads it without looking at the code must have set it
// beforehand.
QzmlReturn isQzLinkSupported(Device &device, bool *supported) {
    QzmlDeviceProperty property;
    property.value = 0;
    QzmlReturn code = QZML_SUCCESS;
    property.value = device.getProperty(&code);
    // The flag is read through `bits` after the word was stored through `value`; comparing with 0
    // turns the bit field into a plain bool.
    if (code == QZML_SUCCESS && supported != nullptr) *supported = property.bits.qzLinkCapable != 0;
    return code;
}

}  // namespace qzml

// ---- CPU and memory affinity -------------------------------------------------

namespace {

// Numbers above this are not CPU or node numbers; refusing them keeps a
// malformed text from asking for an enormous word array.
constexpr int64_t kMaxAffinityNumber = 1 << 20;

// The pieces of `text` between `separator`s; an empty piece before a
// separator counts, a trailing separator adds none.
std::vector<std::string> splitPieces(const std::string &text, char separator) {
    // Splitting "0-3,8" at commas gives "0-3" and "8"; ",5" gives an empty piece and "5"; "5,"
    // gives just "5". An empty text gives no pieces at all, so callers can't take a first piece
    // for granted.
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        // After a trailing separator this equals text.size(), which ends the loop before an empty
        // last piece could be added.
        start = end + 1;
    }
    return pieces;
}

// A decimal number as the kernel writes one in a list: leading white space
// skipped, reading stops at the first character that is not a digit (no
// digit reads 0).  False for a number beyond the CPU range.
bool readListNumber(const std::string &piece, int64_t *number) {
    // "12" followed by a line end reads as 12, since the digits stop there and the rest is
    // ignored. A minus sign is no digit either, so the result is never negative, which setBit
    // relies on.
    size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || (piece[i] >= '\t' && piece[i] <= '\r'))) ++i;
    int64_t value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        value = value * 10 + (piece[i] - '0');
        // Tested after each digit, not once at the end: the value entering the next step is at
        // most 1048576, so the multiplication can't overflow however long the digits run. The
        // limit itself is accepted, which bounds a word array at 1048576 / 64 + 1 = 16385 words.
        // On false `*number` keeps its old value.
        if (value > kMaxAffinityNumber) return false;
    }
    *number = value;
    return true;
}

// Number 70 lands in word 1, bit 6. The array grows as far as the word needed, with zeros for
// those skipped, so numbers may come in any order and repeats change nothing. `number` must not be
// negative.
void setBit(std::vector<uint64_t> &words, int64_t number) {
    const size_t word = static_cast<size_t>(number / 64);
    if (words.size() < word + 1) words.resize(word + 1, 0);
    // The one being shifted has to be 64 bits wide: the shift runs up to 63, which is undefined
    // for a plain int.
    words[word] |= uint64_t{1} << (number % 64);
}

// One hexadecimal group of a mask: 1 to 8 digits.
bool readMaskGroup(const std::string &group, uint32_t *value) {
    // Eight digits fill the 32 bits exactly, so the limit keeps the shift below from pushing
    // leading digits out. An empty group, as between two commas, is refused as well.
    if (group.empty() || group.size() > 8) return false;
    uint32_t v = 0;
    // Each digit moves the value up by four bits: "1f" gives 1, then 1 * 16 + 15 = 31. White space
    // is not passed over as it is in readListNumber, so a line end left on the mask makes its last
    // group malformed.
    for (char c : group) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        v = v << 4 | digit;
    }
    *value = v;
    return true;
}

}  // namespace

namespace qzml {

// A text in the kernel's list form (0-3,8) as words: bit b of word w stands
// for number 64w + b.  No words for an empty text, a list whose ranges all run
// backwards, or a number beyond the CPU range.
std::vector<uint64_t> affinityStringToUnsignedLong(const std::string &text) {
    if (text.empty()) {
        QZ_LOGE << "affinity string is empty";
        return {};
    }
    // Built up part by part: "0-3,8" sets bits 0 to 3 and then bit 8, giving the single word
    // 0x10f. The result is only as long as its highest number requires; copyWords fits it to the
    // caller's array.
    std::vector<uint64_t> words;
    for (const std::string &part : splitPieces(text, ',')) {
        QZ_LOGI << "processing affinity string is " << part;
        const std::vector<std::string> pieces = splitPieces(part, '-');
        int64_t first = 0;
        // One number beyond the limit drops the whole result, including words already filled from
        // earlier parts, so a caller gets the complete set or none.
        if (!pieces.empty() && !readListNumber(pieces[0], &first)) return {};
        if (pieces.size() == 2) {
            int64_t last = 0;
            if (!readListNumber(pieces[1], &last)) return {};
            // Both ends belong to the range. One that runs backwards, such as 5-2, sets no bit and
            // is no error by itself: the other parts still count.
            for (int64_t n = first; n <= last; ++n) setBit(words, n);
        } else {
            setBit(words, first);
        }
    }
    return words;
}

// A text in the kernel's mask form, 32-bit groups most significant first, as
// words: the last group holds CPUs 0 to 31.  False for an empty text (logged)
// or a group that is not 1 to 8 hexadecimal digits.
bool cpuAffinityBitmaskToUnsignedLong(const std::string &text, std::vector<uint64_t> *words) {
    if (text.empty()) {
        QZ_LOGE << "affinity bitmask is empty";
        return false;
    }
    const std::vector<std::string> groups = splitPieces(text, ',');
    // A trailing comma would leave an empty last group: malformed.
    if (text.back() == ',') return false;
    // Two 32-bit groups share a 64-bit word, rounded up, so three groups take two words. Whatever
    // the vector held is replaced, and a malformed group further on leaves it partly filled: its
    // content counts only when the function returns true.
    words->assign((groups.size() + 1) / 2, 0);
    // Walks from the last group to the first, k counting 32-bit steps upward. For
    // "1,00000000,000000ff", k = 0 puts ff in the low half of word 0, k = 1 puts zero in its high
    // half, and k = 2 puts 1 in the low half of word 1, which is CPU 64. The value is widened
    // before the shift, since shifting 32 bits by 32 is undefined.
    for (size_t k = 0; k < groups.size(); ++k) {
        uint32_t value = 0;
        if (!readMaskGroup(groups[groups.size() - 1 - k], &value)) return false;
        (*words)[k / 2] |= static_cast<uint64_t>(value) << (32 * (k % 2));
    }
    return true;
}

}  // namespace qzml

namespace {

// The text functions copy whatever the code once the buffer is long enough;
// a failed query gives an empty text.  A query that ends on a throw (a
// released kernel access, memory running out) leaves what a failed one does:
// the empty text wherever the buffer holds its NUL.
template <typename Query>
QzmlReturn affinityText(QzmlDevice *device, unsigned int length, char *buffer, Query query) {
    if (device == nullptr || buffer == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    std::string text;
    // The handler covers the query alone. It clears the buffer and passes on the same exception
    // whatever its type, so nothing is swallowed here.
    try {
        text = query(*object, &code);
    } catch (...) {
        if (length > 0) std::memset(buffer, 0, length);
        throw;
    }
    // One byte more than the text is needed for the NUL: "0-3" takes a length of 4. This comes
    // before the query's own code, so a zero length reports the size even when the query failed,
    // and a buffer that is too short is left untouched.
    if (static_cast<uint64_t>(length) < text.size() + 1) return QZML_ERROR_INSUFFICIENT_SIZE;
    // Clearing the full length supplies the NUL that the copy below does not bring, and leaves no
    // old bytes behind the text.
    std::memset(buffer, 0, length);
    std::memcpy(buffer, text.data(), text.size());
    return code;
}

void copyWords(const std::vector<uint64_t> &words, unsigned int count, unsigned long long *out) {
    // Zeroed first, so a set shorter than the caller's array reads as zeros beyond its end and not
    // as old content. `out` must have room for `count` words.
    std::memset(out, 0, sizeof(unsigned long long) * count);
    // A longer set is cut without an error: with a count of 1, numbers from 64 up are dropped and
    // the calling function still reports success.
    const size_t n = words.size() < count ? words.size() : count;
    for (size_t i = 0; i < n; ++i) out[i] = words[i];
}

}  // namespace

QzmlReturn qzml::capi::qzmlDeviceGetMemoryAffinityStringWithinNode(QzmlDevice *device, unsigned int length,
                                                                   char *affinity) {
    // The same device query feeds qzmlDeviceGetMemoryAffinityWithinNode, which parses this text as
    // a list, so its form matters to both.
    return affinityText(device, length, affinity,
                        [](Device &d, QzmlReturn *c) { return d.getMemoryAffinityWithinNode(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetCpuAffinityStringWithinNode(QzmlDevice *device, unsigned int length,
                                                                char *affinity) {
    return affinityText(device, length, affinity,
                        [](Device &d, QzmlReturn *c) { return d.getCpuAffinityListWithinNode(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetMemoryAffinityWithinNode(QzmlDevice *device, unsigned int count,
                                                             unsigned long long *nodeSet) {
    // A count of 0 is refused because there would be no word to put the answer in.
    if (nodeSet == nullptr || count == 0 || device == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const std::string text = object->getMemoryAffinityWithinNode(&code);
    if (code != QZML_SUCCESS) return code;
    const std::vector<uint64_t> words = qzml::affinityStringToUnsignedLong(text);
    // No words means the text was empty, held a number beyond the limit or named nothing but
    // backward ranges. All end in the one unknown error, with `nodeSet` not yet written.
    if (words.empty()) return QZML_ERROR_UNKNOWN;
    copyWords(words, count, nodeSet);
    return QZML_SUCCESS;
}

QzmlReturn qzml::capi::qzmlDeviceGetCpuAffinityWithinNode(QzmlDevice *device, unsigned int count,
                                                          unsigned long long *cpuSet) {
    if (cpuSet == nullptr || count == 0 || device == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    // The words come from the kernel's mask form, while the CPU text function above returns the
    // list form. The two go through different device queries and parsers, so a change to one does
    // not carry over to the other.
    const std::string text = object->getCpuAffinityBitmaskWithinNode(&code);
    if (code != QZML_SUCCESS) return code;
    std::vector<uint64_t> words;
    // Success is the bool and not the presence of words: a mask of all zeros is well formed and
    // gives the caller an array of zeros, where the memory call treats an empty result as an
    // error.
    if (!qzml::cpuAffinityBitmaskToUnsignedLong(text, &words)) return QZML_ERROR_UNKNOWN;
    copyWords(words, count, cpuSet);
    return QZML_SUCCESS;
}
