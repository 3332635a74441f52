/*
 * Lists the vGPU types a parent GPU offers and turns one type's sysfs attributes into a typed
 * record. MdevPhysical searches the parent's type directory, and for the available list it reads
 * the free-instance count of the entries through a temporary MdevType. MdevType checks its id once
 * at construction, and its attribute reads depend on that result. Decoding strips the blanks from
 * the description, splits it at commas, and sends the numbers through the strict converters at the
 * top.
 */
#include "platform/cml/linux/ap/mdev/mdev_type.h"

#include <cctype>
#include <cstdint>

#include "platform/cml/linux/fs_helper.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

namespace {

// Decimal text as a signed 32-bit number: leading white space and one sign, then
// digits up to the first other character.  False when no digit comes or the
// number lies outside the signed 32-bit range.
bool toInt32(const std::string &text, int32_t &out) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // One sign at most is taken, so "+-5" then meets a non-digit and fails for want of digits.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        v = v * 10 + (text[i] - '0');
        // The limit is one above INT32_MAX so that "-2147483648" can still be negated into range;
        // a plain "2147483648" passes here and is refused by the range test below. Stopping at
        // this point also keeps a long run of digits from overflowing the 64-bit sum.
        if (v > int64_t{INT32_MAX} + 1) return false;
    }
    if (digits == 0) return false;
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool toU32Field(const std::string &text, Sv<uint32_t> &field) {
    int32_t v = 0;
    // The field is set after a successful conversion, so a bad number leaves it with the state it
    // had before.
    if (!toInt32(text, v)) return false;
    field.set(static_cast<uint32_t>(v));
    return true;
}

// Options of a description with its blanks removed: split at every ","; an
// empty piece after the last comma is none, a text without a comma is one piece.
std::vector<std::string> splitOptions(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            // "a=1,b=2," gives "a=1" and "b=2", with nothing for the trailing comma. An empty text
            // gives one empty piece, because the list is still empty. "a=1,,b=2" keeps the empty
            // piece in the middle, which decode() refuses for having no "=".
            if (start < text.size() || out.empty()) out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace

// ---- MdevPhysical -----------------------------------------------------------

MdevPhysical::MdevPhysical(const std::string &s, StartUpAnswers *answers)
    : MdevBase(MDEV_BUS_CLASS_DIR + "/" + s, answers), sbdf(s) {}

Sv<std::vector<std::string>> MdevPhysical::listTypeIds(bool availableOnly) const {
    if (!isMdevBusPresent(answers_)) return Sv<std::vector<std::string>>(QZMP_NOT_SUPPORTED, {});
    FsHelper::EntryFilter filter = FsHelper::anyEntry;
    if (availableOnly) {
        // Runs while the directory is searched and reads one count file per candidate. A type
        // whose count can't be read or converted is left out of the list just like one with zero
        // instances, and the listing itself still succeeds.
        filter = [this](const dirent &e) {
            auto n = getAvailableInstances(e.d_name);
            return n.isOk() && n.value != 0;
        };
    }
    std::vector<std::string> ids;
    if (FsHelper::searchEntries(path + "/" + MDEV_SUPPORTED_TYPES, mdevTypeIdMatcher(), filter, ids,
                                ENTRY_DIR | ENTRY_LINK | SORT_NAMES) != 0)
        return Sv<std::vector<std::string>>(QZMP_FAILURE, {});
    return Sv<std::vector<std::string>>::ok(std::move(ids));
}

Sv<std::vector<std::string>> MdevPhysical::getSupportedTypeIds() const { return listTypeIds(false); }

Sv<std::vector<std::string>> MdevPhysical::getAvailableTypeIds() const { return listTypeIds(true); }

Sv<uint32_t> MdevPhysical::getAvailableInstances(const std::string &typeId) const {
    if (!isMdevBusPresent(answers_)) return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    // The id becomes part of a path below, so it has to match the pattern before the path is
    // built.
    if (!isMdevTypeId(typeId)) return Sv<uint32_t>(QZMP_INVALID_ARGUMENT, 0);
    // Built merely to compose the type directory's path; the object is dropped when the call
    // returns.
    MdevType type(sbdf, typeId);
    auto text = readFileTrimmed(type.getPath() + "/" + MDEV_AVAILABLE_INSTANCES);
    if (!text.isOk()) return Sv<uint32_t>(text.state, 0);
    int32_t v = 0;
    // Trailing text after the digits is tolerated, while a file of white space alone reads as ok
    // but fails here for lack of a digit.
    if (!toInt32(text.value, v)) return Sv<uint32_t>(QZMP_FAILURE, 0);
    return Sv<uint32_t>::ok(static_cast<uint32_t>(v));
}

Sv<std::vector<std::string>> MdevPhysical::listMdevUuids() {
    if (!isMdevBusPresent(answers_)) return Sv<std::vector<std::string>>(QZMP_NOT_SUPPORTED, {});
    return listUuids(path);
}

// ---- MdevType ---------------------------------------------------------------

MdevType::MdevType(const std::string &s, const std::string &t)
    : MdevBase(MDEV_BUS_CLASS_DIR + "/" + s + "/" + MDEV_SUPPORTED_TYPES + "/" + t),
      sbdf(s),
      typeId(t),
      valid(isMdevTypeId(t)) {}

Sv<std::string> MdevType::readAttr(const std::string &attr) {
    if (!valid) return Sv<std::string>(QZMP_INVALID_ARGUMENT, std::string());
    return readFileTrimmed(path + "/" + attr);
}

Sv<std::string> MdevType::readName() { return readAttr(MDEV_NAME); }

Sv<std::string> MdevType::readDeviceApi() { return readAttr(MDEV_DEVICE_API); }

Sv<std::string> MdevType::readDescription() { return readAttr(MDEV_DESCRIPTION); }

Sv<MdevVirtType> MdevType::decode() {
    static const std::string kResolution = "max_resolution";
    static const std::string kEncode = "max_encode_num";
    static const std::string kDecode = "max_decode_num";
    static const std::string kFrameBuffer = "framebuffer";
    static const std::string kInstances = "max_instances";
    static const std::string kDisplay = "max_qz_virtual_display";

    MdevVirtType t;
    // The identity is filled in before any check can return, so a caller gets it even with a
    // failure state. For an invalid id, name and deviceApi carry the invalid-argument state. A
    // name or device API that can't be read doesn't fail the decoding; its own field shows the
    // state.
    t.typeId.set(typeId);
    t.name = readName();
    t.deviceApi = readDeviceApi();
    if (!valid) return Sv<MdevVirtType>(QZMP_INVALID_ARGUMENT, std::move(t));

    auto description = readDescription();
    if (!description.isOk()) return Sv<MdevVirtType>(description.state, std::move(t));

    // Dropping spaces lets "framebuffer=2048M, max_instances=4" split into keys that compare equal
    // to the constants. Only the space character goes; tabs and newlines inside the text stay.
    std::string text;
    for (char c : description.value)
        if (c != ' ') text.push_back(c);

    for (const std::string &option : splitOptions(text)) {
        size_t eq = option.find('=');
        // Fields set by earlier options remain in the record returned with the failure, so its
        // content is partial, not blank.
        if (eq == std::string::npos) return Sv<MdevVirtType>(QZMP_FAILURE, std::move(t));
        const std::string key = option.substr(0, eq);
        const std::string value = option.substr(eq + 1);
        bool converted = true;
        if (key == kResolution) {
            // "4096x2160" splits at the last "x" into width 4096 and height 2160. Both halves go
            // into locals first, so the record never ends up with one half of a resolution.
            size_t x = value.rfind('x');
            if (x == std::string::npos) return Sv<MdevVirtType>(QZMP_FAILURE, std::move(t));
            Sv<uint32_t> width, height;
            converted = toU32Field(value.substr(0, x), width) && toU32Field(value.substr(x + 1), height);
            if (converted) {
                t.maxResolutionWidth = width;
                t.maxResolutionHeight = height;
                QZ_LOGI << "max resolution is " << option;
            }
        } else if (key == kEncode) {
            // Digits are read up to the first other character, so a unit suffix is dropped:
            // "2048M" converts to 2048, with no scaling.
            converted = toU32Field(value, t.maxEncodeNum);
            if (converted) QZ_LOGI << "max encode number is " << option;
        } else if (key == kDecode) {
            converted = toU32Field(value, t.maxDecodeNum);
            if (converted) QZ_LOGI << "max decode number is " << option;
        } else if (key == kFrameBuffer) {
            converted = toU32Field(value, t.frameBuffer);
            if (converted) QZ_LOGI << "frame buffer is " << option;
        } else if (key == kInstances) {
            converted = toU32Field(value, t.maxInstances);
            if (converted) QZ_LOGI << "max instance is " << option;
        } else if (key == kDisplay) {
            converted = toU32Field(value, t.maxVirtualDisplay);
            if (converted) QZ_LOGI << "max virtual display is " << option;
        } else {
            // An unknown key is logged and skipped; converted is still true, so the options after
            // it are decoded as usual.
            QZ_LOGW << "mismatch. Current description option is " << option;
        }
        // A value that is no number ends the decoding like a malformed option.
        if (!converted) return Sv<MdevVirtType>(QZMP_FAILURE, std::move(t));
    }
    return Sv<MdevVirtType>::ok(std::move(t));
}

}  // namespace qzmp::linux_
