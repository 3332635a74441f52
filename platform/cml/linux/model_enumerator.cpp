/*
 * Finds the GPUs the driver has bound and gives each a key made of device type, chip family,
 * packed PCI address and a number. The PCIe enumeration matches the driver's directory of PCI
 * functions against the nodes in the device directory, while the instance and virtual enumerations
 * start from one PCI address the caller supplies. Misc node names supply the number for physical
 * functions and their instances, and a vgpu id supplies it for mediated devices. Results travel as
 * a state with a value, and the first device that fails ends an enumeration with its state instead
 * of a partial set.
 */
#include "platform/cml/linux/model_enumerator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "platform/cml/linux/ap/mdev/mdev_type.h"
#include "platform/cml/linux/ap/mdev/mdev_virtual.h"
#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/environment.h"
#include "platform/cml/linux/fs_helper.h"
#include "platform/cml/linux/host.h"
#include "platform/cml/linux/startup_answers.h"
#include "sdk/log.h"

namespace qzmp {

// ---- ModelEnumeratorBase ----------------------------------------------------

Sv<DevCuidSet> ModelEnumeratorBase::enumeratePcie() { return Sv<DevCuidSet>(QZMP_NOT_SUPPORTED, {}); }

// The base refuses with a state instead of an empty success, because an ok empty set already has a
// meaning: enumeratePcie answers it for a loaded driver with no bound function.
Sv<DevCuid> ModelEnumeratorBase::enumeratePcie(const std::string &) { return Sv<DevCuid>(QZMP_NOT_SUPPORTED, {}); }

Sv<DevCuidSet> ModelEnumeratorBase::enumerateMpci(const std::string &) {
    return Sv<DevCuidSet>(QZMP_NOT_SUPPORTED, {});
}

Sv<DevCuidSet> ModelEnumeratorBase::enumerateVirt(const std::string &) {
    return Sv<DevCuidSet>(QZMP_NOT_SUPPORTED, {});
}

// A plain bool carries no state, so "not supported" and "no such device" both read as false here.
bool ModelEnumeratorBase::hasMdevDevice(const std::string &) { return false; }

namespace linux_ {

namespace {

using Names = std::vector<std::string>;

// From this many devices on, the enumeration walks from the driver directory.
constexpr size_t kAnchorFrom = 4;

// A run of [0-9] or of [0-9a-zA-Z] (ASCII only, as the patterns' ranges).
bool allDigits(std::string_view text) {
    // An empty run passes, since all_of holds on nothing. The callers therefore check the length
    // first.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Letters beyond f pass too: this checks the shape of an address, not that it is hexadecimal.
// Turning the text into a number is left to parseSbdf in functionKey.
bool allAlnum(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// The directory searches' matchers: the patterns, answered by the plain
// matchers below.
const FsHelper::Matcher &miscNameMatcher() {
    // The dot is escaped so that it matches itself and not any character. The pattern and
    // isMiscNodeName describe the same names, so a change to one needs the same change in the
    // other. Both statics are built on the first call and live until exit, which keeps the
    // returned reference valid.
    static const std::string p = DRIVER_NAME + "\\.[0-9]+";
    static const FsHelper::Matcher m(p, true, &isMiscNodeName);
    return m;
}

const FsHelper::Matcher &pciAddressMatcher() {
    static const FsHelper::Matcher m(PCI_ADDR_PATTERN, true, &isPciAddressName);
    return m;
}

// "qzgpu." is six characters; the misc node number follows it.
constexpr size_t kMiscPrefixLength = 6;

// The number of a misc node name; false when it has no digits or needs more
// than 64 bits.
bool miscNumber(const std::string &name, uint64_t &n) {
    // The prefix is skipped by length and not compared, so names must come through miscNameMatcher
    // first. The length has to follow DRIVER_NAME if that ever changes.
    if (name.size() <= kMiscPrefixLength) return false;
    const char *digits = name.c_str() + kMiscPrefixLength;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise reject a good number.
    errno = 0;
    unsigned long long v = std::strtoull(digits, &end, 10);
    // strtoull accepts a sign and would turn "-1" into the largest value, so signs are refused by
    // hand. "qzgpu.12" gives 12; "qzgpu." has already failed the length check.
    if (end == digits || errno == ERANGE || digits[0] == '-' || digits[0] == '+') return false;
    n = v;
    return true;
}

// The number for ordering: one beyond 64 bits sorts last.
uint64_t miscOrder(const std::string &name) {
    uint64_t n = 0;
    return miscNumber(name, n) ? n : UINT64_MAX;
}

const std::string &procDir() {
    static const std::string d = PROC_DRIVER_DIR + "/";
    return d;
}

const FsHelper::Matcher &procEntryMatcher() {
    static const std::string p = "gpu[0-9]+";
    static const FsHelper::Matcher m(p, true, &isProcGpuEntry);
    return m;
}

// The path of `name` in the driver's entry of function `sbdf`, built at once.
std::string driverEntry(const std::string &sbdf, std::string_view name) {
    // `name` brings its own leading slash, as "/device" does; only the slash before the function
    // is added here. "0000:3b:00.0" and "/device" give the driver directory followed by
    // "/0000:3b:00.0/device".
    std::string path;
    path.reserve(PCI_DRIVER_DIR.size() + 1 + sbdf.size() + name.size());
    path.append(PCI_DRIVER_DIR).append(1, '/').append(sbdf).append(name);
    return path;
}

// The key of a device on function `sbdf` without its number: the type, the
// function's family and packed address.  A failure is logged under the name of
// the asking function `func`.
Sv<DevCuid> functionKey(ModelEnumerator &en, DevType type, const std::string &sbdf, const char *func,
                        HeldDir *from = nullptr) {
    const auto logError = [func] { return qzsdk::LogRecord(__FILE_NAME__, __LINE__, func, qzsdk::LOG_ERROR); };
    auto arch = en.getPcieDevArch(sbdf, from);
    if (!arch.isOk()) {
        logError() << "Failed to get arch for device - " << sbdf;
        return Sv<DevCuid>(arch.state, {});
    }
    auto packed = parseSbdf(sbdf);
    if (!packed.isOk()) {
        logError() << "Incorrect sbdf - " << sbdf;
        return Sv<DevCuid>(packed.state, {});
    }
    // The number stays 0 until genDevCuid or genVirtCuid fills it in. Until then, devices of one
    // type on the same function would share a key.
    return Sv<DevCuid>::ok(DevCuid{type, arch.value, packed.value, 0});
}

}  // namespace

// Needs at least one digit after the dot: the size test rules out the bare "qzgpu." that allDigits
// would let through on an empty rest.
bool isMiscNodeName(std::string_view text) {
    const size_t n = DRIVER_NAME.size();
    return text.size() > n + 1 && text.substr(0, n) == DRIVER_NAME && text[n] == '.' && allDigits(text.substr(n + 1));
}

bool isPciAddressName(std::string_view text) {
    // 4 to 8 of them, then ':', 2, ':', 2, '.', 1: the domain is what the
    // fixed 8 characters after it leave.
    constexpr size_t kTail = 8;
    // The lower bound also keeps the subtraction below from wrapping. "0000:3b:00.0" has 12
    // characters, so its domain is the first 4 and its tail is ":3b:00.0".
    if (text.size() < 4 + kTail || text.size() > 8 + kTail) return false;
    const size_t domain = text.size() - kTail;
    const std::string_view tail = text.substr(domain);
    return allAlnum(text.substr(0, domain)) && tail[0] == ':' && allAlnum(tail.substr(1, 2)) && tail[3] == ':' &&
           allAlnum(tail.substr(4, 2)) && tail[6] == '.' && allAlnum(tail.substr(7, 1));
}

bool isProcGpuEntry(std::string_view text) {
    return text.size() > 3 && text.substr(0, 3) == "gpu" && allDigits(text.substr(3));
}

// Null when there is no start-up to draw on; the reads below take that null as it is, but
// enumerateVirt tests it before asking about the bus.
StartUpAnswers *ModelEnumerator::answers() const { return startUp_ ? startUp_->get() : nullptr; }

Sv<DevArch> ModelEnumerator::getPcieDevArch(const std::string &sbdf, HeldDir *from) {
    std::string text;
    int64_t ret = FsHelper::read(driverEntry(sbdf, "/device"), text, answers(), from);
    // Zero bytes count as a failure as well, since an empty attribute holds no id.
    if (ret <= 0) {
        QZ_LOGE << "Fail to read device id for sbdf:" << sbdf << ", ret = " << ret;
        return Sv<DevArch>(QZMP_FAILURE, DEV_ARCH_UNKN);
    }
    // The kernel writes "0x0301" and a newline.
    unsigned long long id = std::strtoull(text.c_str(), nullptr, 16);
    // The family is the second-lowest byte of the id: 0x0301 >> 8 is 0x03, giving family 3. Text
    // that is not a number parses as 0 and is refused below as family 0.
    uint32_t family = static_cast<uint32_t>((id >> 8) & 0xff);
    if (family == 0 || family > DEV_ARCH_JD1) {
        QZ_LOGE << "Unknown arch" << family << " for sbdf:" << sbdf;
        return Sv<DevArch>(QZMP_FAILURE, DEV_ARCH_UNKN);
    }
    return Sv<DevArch>::ok(static_cast<DevArch>(family));
}

// The function's part of the key is settled before the node name is parsed, so when both are bad
// the caller sees the function's state.
Sv<DevCuid> ModelEnumerator::genDevCuid(DevType type, const std::string &sbdf, const std::string &miscName,
                                        HeldDir *from) {
    auto key = functionKey(*this, type, sbdf, __func__, from);
    if (!key.isOk()) return key;
    uint64_t intId = 0;
    if (!miscNumber(miscName, intId)) {
        QZ_LOGE << "Incorrect misc node name - " << miscName;
        return Sv<DevCuid>(QZMP_FAILURE, {});
    }
    key.value.intId = intId;
    return key;
}

// `mask` picks the kind of entry: the device directory is searched for nodes (ENTRY_OTHER), a
// function's misc directory for subdirectories (ENTRY_DIR). Finding no name is a success with an
// empty list; only a failed search is a failure.
Sv<std::vector<std::string>> ModelEnumerator::getDevNamesCommon(const std::string &dir, int mask, HeldDir *from) {
    Names names;
    if (FsHelper::searchEntries(dir, miscNameMatcher(), FsHelper::anyEntry, names, mask, from) != 0) {
        QZ_LOGE << "Fail to list misc names under the path:" << dir << ", ret = " << -1;
        return Sv<Names>(QZMP_FAILURE, {});
    }
    // Each name's number taken once, then ordered by it (equals as listed).
    if (names.size() < 2) return Sv<Names>::ok(std::move(names));
    std::vector<std::pair<uint64_t, std::string>> keyed;
    keyed.reserve(names.size());
    // The move is only a cast until the pair is built, and by then miscOrder has read the name, so
    // the order in which the arguments are evaluated does not matter. Sorting by number puts
    // "qzgpu.2" before "qzgpu.10", which a text sort would not.
    for (auto &name : names) keyed.emplace_back(miscOrder(name), std::move(name));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
    return Sv<Names>::ok(std::move(names));
}

// Gives no status. A failed listing leaves `set` as it was passed, and a failed read leaves the
// names gathered so far, so the caller can go only by the contents.
void ModelEnumerator::getDeviceNameFromProc(std::unordered_set<std::string> &set, StartUpAnswers *answers) {
    Names entries;
    if (FsHelper::searchEntries(procDir(), procEntryMatcher(), FsHelper::anyEntry, entries, ENTRY_DIR) != 0) {
        QZ_LOGE << "Failed to get device name from proc, error = " << -1;
        return;
    }
    set.clear();
    for (const auto &entry : entries) {
        const std::string path = procDir() + entry + "/devname";
        std::string text;
        if (FsHelper::read(path, text, answers) < 0) {
            QZ_LOGE << "read from " << path << " failed";
            return;
        }
        QZ_LOGI << "read from " << path << " content " << text;
        // The file's text can end in a newline, which would keep it from equalling a directory
        // entry's name.
        set.insert(trimSpace(text));
    }
}

// The order of the result is a contract: the first name is the device itself, and any others are
// its instances. enumeratePcie keys the front name and enumerateMpci the rest.
Sv<std::vector<std::string>> ModelEnumerator::getPcieDevMiscNames(const std::string &sbdf, HeldDir *from) {
    struct stat st {};
    // A physfn entry marks an SR-IOV virtual function. lstat is enough because the link's presence
    // is the answer, wherever it points. QZMP_NOT_SUPPORTED is the state enumeratePcie skips on.
    if (Host::lstat(driverEntry(sbdf, "/physfn"), &st, from) == 0) return Sv<Names>(QZMP_NOT_SUPPORTED, {});

    auto names = getDevNamesCommon(driverEntry(sbdf, MISC_SUFFIX), ENTRY_DIR, from);
    // With one name there is nothing to choose between, so /proc is read only for functions with
    // several nodes.
    if (!names.isOk() || names.value.size() < 2) return names;

    std::unordered_set<std::string> procNames;
    getDeviceNameFromProc(procNames, answers());
    if (procNames.empty()) return Sv<Names>(QZMP_FAILURE, {});

    Names &list = names.value;
    for (size_t i = 0; i < list.size(); ++i) {
        if (procNames.count(list[i]) != 0) {
            // The displaced name takes the match's place: with "qzgpu.1" in /proc, the names 0, 1,
            // 2 become 1, 0, 2. The instances after the front are thus not always in number order.
            std::swap(list[0], list[i]);
            return names;
        }
    }
    QZ_LOGE << "miscNames can not match device name from proc";
    return Sv<Names>(QZMP_FAILURE, {});
}

Sv<DevCuidSet> ModelEnumerator::enumeratePcie() {
    auto devNames = getDevNamesCommon(DEV_DIR, ENTRY_OTHER);
    // A failed listing also carries an empty list, so it lands here along with a directory that
    // has no nodes.
    if (devNames.value.empty()) {
        // A loaded driver that has bound no function has made no node either:
        // that host simply has no GPU.
        struct stat st {};
        Names bound;
        if (Host::stat(PCI_DRIVER_DIR, &st) == 0 &&
            FsHelper::searchEntries(PCI_DRIVER_DIR, pciAddressMatcher(), FsHelper::anyEntry, bound,
                                    ENTRY_LINK | ENTRY_DIR) == 0 &&
            bound.empty()) {
            QZ_LOGI << "Number of detected pcie devices : " << uint64_t{0};
            return Sv<DevCuidSet>::ok({});
        }
        QZ_LOGE << "Failed to get misc names from path:" << DEV_DIR;
        return Sv<DevCuidSet>(QZMP_DRIVER_NOT_LOADED, {});
    }
    const Names &devSet = devNames.value;

    Names addrs;
    if (FsHelper::searchEntries(PCI_DRIVER_DIR, pciAddressMatcher(), FsHelper::anyEntry, addrs,
                                ENTRY_LINK | ENTRY_DIR | SORT_NAMES) != 0) {
        // errno still comes from the search here; a call placed in between, even a log line, could
        // change it.
        if (errno == ENOENT) {
            QZ_LOGE << "QZ GPU driver not loaded";
            return Sv<DevCuidSet>(QZMP_DRIVER_NOT_LOADED, {});
        }
        QZ_LOGE << "Failed to get pcie device sbdfs, error = " << -1;
        return Sv<DevCuidSet>(QZMP_FAILURE, {});
    }
    QZ_LOGI << "Number of detected pcie devices : " << static_cast<uint64_t>(addrs.size());

    Environment env(answers());
    auto mode = env.getDriverMode();
    DriverMode driverMode = DRIVER_MODE_UNKNOWN;
    // An unreadable driver mode is not fatal: the mode stays unknown and the types below follow
    // from the number of misc nodes.
    if (mode.isOk()) {
        driverMode = mode.value;
        QZ_LOGI << "driver mode is " << static_cast<uint32_t>(driverMode);
    }

    // Each device's entries are read from the driver directory held open:
    // its open and close pay for themselves from a few devices on.
    std::optional<HeldDir> driverDir;
    if (addrs.size() >= kAnchorFrom) driverDir.emplace(PCI_DRIVER_DIR);

    DevCuidSet keys;
    for (const auto &addr : addrs) {
        HeldDir *from = driverDir && driverDir->holds() ? &*driverDir : nullptr;
        auto misc = getPcieDevMiscNames(addr, from);
        // Answers gathered before the replacement came from the old directory, and a missing
        // physfn or misc entry there says nothing about the new one. Repeating the whole lookup
        // keeps the two from being mixed.
        if (from != nullptr && !from->holds()) {
            // The driver directory was replaced while this device was looked
            // up below the held one: the device is looked up once more, by
            // path, in the directory now in place (and so is every later one).
            from = nullptr;
            misc = getPcieDevMiscNames(addr);
        }
        if (misc.state == QZMP_NOT_SUPPORTED) {
            QZ_LOGW << "device sbdf " << addr << " is virtual device created by sr-iov";
            continue;
        }
        // Unlike a virtual function, a device that fails here ends the whole enumeration. A
        // function with no misc node is ok but empty, so it needs a failure state of its own.
        if (!misc.isOk() || misc.value.empty()) {
            QZ_LOGE << "Error when getting misc names for pcie device" << addr;
            return Sv<DevCuidSet>(misc.isOk() ? QZMP_FAILURE : misc.state, {});
        }
        // Guest mode wins over the node count. Otherwise two or more nodes mean a parent with
        // instances, and one node a plain physical device.
        DevType type = driverMode == DRIVER_MODE_GUEST ? DEV_TYPE_GDEV
                       : misc.value.size() >= 2        ? DEV_TYPE_MPCP
                                                       : DEV_TYPE_PHY;
        // A device whose own node is absent from the device directory is left out without an
        // error.
        if (std::find(devSet.begin(), devSet.end(), misc.value.front()) == devSet.end()) continue;
        auto key = genDevCuid(type, addr, misc.value.front(), from);
        if (!key.isOk()) {
            QZ_LOGE << "Failed to generate cuid for pcie device - " << addr;
            return Sv<DevCuidSet>(key.state, {});
        }
        keys.insert(key.value);
        QZ_LOGI << "Pcie device : " << addr;
    }
    return Sv<DevCuidSet>::ok(std::move(keys));
}

// Looks up one known function without asking the driver mode or comparing with the device
// directory, so the type rests on the node count alone. A virtual function is returned to the
// caller as QZMP_NOT_SUPPORTED instead of being skipped.
Sv<DevCuid> ModelEnumerator::enumeratePcie(const std::string &sbdf) {
    auto misc = getPcieDevMiscNames(sbdf);
    if (!misc.isOk() || misc.value.empty()) {
        QZ_LOGE << "Error when getting misc names for " << sbdf;
        return Sv<DevCuid>(misc.isOk() ? QZMP_FAILURE : misc.state, {});
    }
    DevType type = misc.value.size() >= 2 ? DEV_TYPE_MPCP : DEV_TYPE_PHY;
    auto key = genDevCuid(type, sbdf, misc.value.front());
    if (!key.isOk()) {
        QZ_LOGE << "Failed to generate cuid for pcie device - " << sbdf;
        return Sv<DevCuid>(key.state, {});
    }
    return key;
}

Sv<DevCuidSet> ModelEnumerator::enumerateMpci(const std::string &sbdf) {
    auto misc = getPcieDevMiscNames(sbdf);
    if (!misc.isOk()) {
        QZ_LOGE << "Failed to get misc names for pcie device" << sbdf;
        return Sv<DevCuidSet>(misc.state, {});
    }
    if (misc.value.size() < 2) {
        QZ_LOGE << "Pcie device " << sbdf << " has no instance device. It's not an MPC parent device.";
        return Sv<DevCuidSet>(QZMP_INVALID_ARGUMENT, {});
    }
    QZ_LOGI << "Number of detected mpc instance devices under " << sbdf << " : "
            << static_cast<uint64_t>(misc.value.size() - 1);
    DevCuidSet keys;
    // Starts at 1 because the front name is the parent itself: three names give two instances. All
    // of them share the parent's family and address and differ by node number.
    for (size_t i = 1; i < misc.value.size(); ++i) {
        const std::string &name = misc.value[i];
        auto key = genDevCuid(DEV_TYPE_MPCI, sbdf, name);
        if (!key.isOk()) {
            QZ_LOGE << "Failed to generate cuid for MPC instance device - " << name;
            return Sv<DevCuidSet>(key.state, {});
        }
        keys.insert(key.value);
        QZ_LOGI << "Mpci device under " << sbdf << " : " << name;
    }
    return Sv<DevCuidSet>::ok(std::move(keys));
}

// Mediated devices have no misc node name here, so the number is the vgpu id looked up from the
// uuid. The family and address are those of the parent function.
Sv<DevCuid> ModelEnumerator::genVirtCuid(const std::string &sbdf, const std::string &uuid) {
    auto key = functionKey(*this, DEV_TYPE_MDEV, sbdf, __func__);
    if (!key.isOk()) return key;
    auto vgpuId = MdevVirtual(uuid).getVgpuId();
    if (!vgpuId.isOk()) {
        QZ_LOGE << "Failed to get vgpuid for uuid - " << uuid;
        return Sv<DevCuid>(vgpuId.state, {});
    }
    key.value.intId = uint64_t{vgpuId.value};
    return key;
}

Sv<DevCuidSet> ModelEnumerator::enumerateVirt(const std::string &sbdf) {
    // A start-up knows whether the host has the mediated-device bus before it
    // builds the function's paths (the listing asks that first, and a start-up
    // answers it once).
    StartUpAnswers *const startUp = answers();
    auto uuids = startUp != nullptr && !isMdevBusPresent(startUp) ? Sv<std::vector<std::string>>(QZMP_NOT_SUPPORTED, {})
                                                                  : MdevPhysical(sbdf, startUp).listMdevUuids();
    if (!uuids.isOk()) {
        QZ_LOGE << "Failed to list active mdev devices for pcie sbdf " << sbdf
                << ", state = " << static_cast<uint32_t>(uuids.state);
        return Sv<DevCuidSet>(uuids.state, {});
    }
    QZ_LOGI << "Number of detected virtual devices under " << sbdf << " : "
            << static_cast<uint64_t>(uuids.value.size());
    DevCuidSet keys;
    // An empty list is a success with no keys. A single uuid without a key, for example one whose
    // vgpu id cannot be found, fails the whole call.
    for (const auto &uuid : uuids.value) {
        auto key = genVirtCuid(sbdf, uuid);
        if (!key.isOk()) {
            QZ_LOGE << "Failed to generate cuid for virtual device " << uuid << " under " << sbdf;
            return Sv<DevCuidSet>(key.state, {});
        }
        keys.insert(key.value);
        QZ_LOGI << "Virtual device under " << sbdf << " : " << uuid;
    }
    return Sv<DevCuidSet>::ok(std::move(keys));
}

bool ModelEnumerator::hasMdevDevice(const std::string &uuid) { return MdevVirtual::hasDevice(uuid); }

}  // namespace linux_
}  // namespace qzmp
