/*
 * Answers questions about one mediated device from its sysfs directory, and finds devices on a
 * parent or on the whole host. The object checks its UUID at construction, and the instance
 * getters test that result before they build a path. Type and parent are not read from files but
 * taken from the resolved link paths. The static lookups scan directories and share the vGPU id
 * reader with the instance side.
 */
#include "platform/cml/linux/ap/mdev/mdev_virtual.h"

#include <cctype>

#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/fs_helper.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

namespace {

// The pieces of a path between its "/" separators, the empty one before a
// leading "/" included.
std::vector<std::string> components(const std::string &p) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t slash = p.find('/', start);
        // "/a/b" gives "", "a" and "b", and a text without a separator gives itself. At least one
        // piece is pushed before returning, so taking back() of the result is valid.
        out.push_back(p.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return out;
        start = slash + 1;
    }
}

// Unsigned decimal text (leading white space, then digits up to the first other
// character); false without a digit or beyond 64 bits.
bool toU64(const std::string &text, uint64_t &out) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        unsigned d = static_cast<unsigned>(text[i] - '0');
        // Tests whether v * 10 + d still fits before computing it, as the unsigned sum would wrap
        // silently. 18446744073709551615 passes with its last digit 5, while a last digit of 6 is
        // refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    if (digits == 0) return false;
    out = v;
    return true;
}

}  // namespace

MdevVirtual::MdevVirtual(const std::string &u) : MdevBase(MDEV_DEVICES_DIR + "/" + u), uuid(u), valid(isMdevUuid(u)) {}

Sv<uint32_t> MdevVirtual::readVgpuId(const std::string &dir) {
    auto text = readFileTrimmed(dir + "/" + MDEV_VGPU_DIR + "/" + MDEV_VGPU_ID);
    uint64_t id = 0;
    // A read failure keeps its own state, while text that is no number becomes a plain failure.
    if (!text.isOk() || !toU64(text.value, id)) {
        QZ_LOGE << "Failed to read vgpu id from " << dir;
        return Sv<uint32_t>(text.isOk() ? QZMP_FAILURE : text.state, 0);
    }
    // An id above 32 bits is cut, not refused: 4294967297 comes back as 1.
    return Sv<uint32_t>::ok(static_cast<uint32_t>(id & 0xffffffffu));
}

Sv<uint32_t> MdevVirtual::getVgpuId() {
    if (!valid) return Sv<uint32_t>(QZMP_INVALID_ARGUMENT, 0);
    return readVgpuId(path);
}

Sv<std::string> MdevVirtual::getTypeId() {
    if (!valid) return Sv<std::string>(QZMP_INVALID_ARGUMENT, std::string());
    std::string resolved;
    if (realPath(path + "/" + MDEV_TYPE_LINK, resolved) != 0) return Sv<std::string>(QZMP_FAILURE, std::string());
    return Sv<std::string>::ok(components(resolved).back());
}

Sv<std::string> MdevVirtual::getParentSbdf() {
    if (!valid) return Sv<std::string>(QZMP_INVALID_ARGUMENT, std::string());
    std::string resolved;
    if (realPath(path, resolved) != 0) return Sv<std::string>(QZMP_FAILURE, std::string());
    auto parts = components(resolved);
    // The resolved path ends in <parent>/<uuid>, so the parent is the piece before the last. With
    // the empty piece before the leading "/", two named levels make three pieces; "/x" has two,
    // and its piece before the last would be the empty one.
    if (parts.size() < 3) return Sv<std::string>(QZMP_FAILURE, std::string());
    return Sv<std::string>::ok(parts[parts.size() - 2]);
}

Sv<std::string> MdevVirtual::getUuid(const std::string &sbdf, uint32_t vgpuId) {
    std::string name;
    int rc = FsHelper::searchEntry(
        MDEV_BUS_CLASS_DIR + "/" + sbdf, mdevUuidMatcher(),
        [vgpuId](const dirent &e) {
            // Candidates come from the parent's directory, but the id is read through the bus-wide
            // devices directory. A device whose id can't be read is logged and passed over, so it
            // doesn't stop the search.
            auto id = readVgpuId(MDEV_DEVICES_DIR + "/" + e.d_name);
            return id.isOk() && id.value == vgpuId;
        },
        name, ENTRY_DIR | ENTRY_LINK);
    if (rc != 0) {
        QZ_LOGE << "Failed to get vgpu uuid for vgpuid " << vgpuId;
        return Sv<std::string>(QZMP_FAILURE, std::string());
    }
    return Sv<std::string>::ok(std::move(name));
}

Sv<std::vector<std::string>> MdevVirtual::listUuids() {
    if (!isMdevBusPresent()) return Sv<std::vector<std::string>>(QZMP_NOT_SUPPORTED, {});
    // The qualifier is needed: this class's own listUuids hides the inherited one that takes a
    // directory.
    return MdevBase::listUuids(MDEV_DEVICES_DIR);
}

bool MdevVirtual::hasDevice(const std::string &uuid) {
    if (!isMdevBusPresent()) return false;
    if (!isMdevUuid(uuid)) return false;
    bool found = false;
    FsHelper::iterEntries(
        MDEV_DEVICES_DIR,
        [&](const dirent &e) {
            // The flag is overwritten at every entry visited, so the result relies on the false
            // returned at a match to end the walk there.
            found = uuid == e.d_name;
            return !found;
        },
        ENTRY_DIR | ENTRY_LINK);
    return found;
}

}  // namespace qzmp::linux_
