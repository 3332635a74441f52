/*
 * Collects a PCI function's ids, link speeds, widths and generations from its sysfs attribute
 * files. getPcieInfoFromOs turns a misc number into a PCI address, builds a PciAccess for it, lets
 * getPciInfo fill a plain record and converts that into a PcieInfo. The attribute contents are
 * read through readConfig, which reopens the one descriptor held in `dev_` for each attribute, so
 * an object must not be shared between threads without a lock. The generations are worked out from
 * the speeds and must come after them. The steps return 0 for success and nonzero for failure, and
 * the first failure ends the collection.
 */
#include "platform/cml/linux/ap/pci_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cml/linux/ap/os_access.h"
#include "platform/cml/linux/host.h"
#include "sdk/log.h"
#include "sdk/wire_bytes.h"

namespace qzmp::linux_ {

namespace {

const char *const kPciDevicesDir = "/sys/bus/pci/devices";
constexpr size_t kPathMax = 1024;

// The attribute path of a record: 0, or -1 when it needs kPathMax characters or more.
int formatPath(const PciSysfsDev &dev, const std::string &attr, std::string &path) {
    char buf[kPathMax];
    // For example 0000:3b:00.0 and "vendor" give /sys/bus/pci/devices/0000:3b:00.0/vendor. The
    // zero padding matters, as sysfs names its directories that way.
    int n = std::snprintf(buf, sizeof buf, "%s/%04x:%02x:%02x.%d/%s", kPciDevicesDir, dev.domain, dev.bus, dev.device,
                          static_cast<int>(dev.function), attr.c_str());
    // snprintf returns the length it wanted to write, so a result of kPathMax or more means the
    // path was cut and must not be used.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return -1;
    path.assign(buf, static_cast<size_t>(n));
    return 0;
}

// "0x1234\n" gives 4660. A text without the 0x form gives 0, which the caller cannot tell from a
// real id of 0.
uint32_t parseHex16(const char *text) {
    unsigned v = 0;
    if (std::sscanf(text, "0x%04x", &v) != 1) return 0;
    return v;
}

}  // namespace

// The table's keys are link speeds in GT/s times ten, so 2.5 is found as 25 without comparing
// floats. Both 250 and 320 lead to generation 5.
PciAccess::PciAccess(const std::string &sbdf)
    : genTable_{{25, 1}, {50, 2}, {80, 3}, {160, 4}, {250, 5}, {320, 5}, {640, 6}, {1280, 7}}, sbdf_(sbdf) {
    initDev(dev_, sbdf);
}

PciAccess::~PciAccess() { closeFd(dev_); }

void PciAccess::initDev(PciSysfsDev &dev, const std::string &sbdf) {
    // The record is replaced without closing its descriptor, so it must not hold an open one at
    // this point.
    dev = PciSysfsDev{};
    unsigned d = 0, b = 0, s = 0, f = 0;
    // All four numbers are needed; otherwise the record keeps its default address.
    if (std::sscanf(sbdf.c_str(), "%x:%x:%x.%x", &d, &b, &s, &f) == 4) {
        dev.domain = d;
        dev.bus = b;
        dev.device = s;
        dev.function = f;
    }
}

// Points the record at another attribute. The previous file is closed first, so a record has at
// most one open descriptor, and the position starts again at 0.
int PciAccess::sysFsInit(PciSysfsDev &dev, const std::string &attr) {
    closeFd(dev);
    std::string path;
    if (formatPath(dev, attr, path) != 0) {
        QZ_LOGE << "sysSetFsObjName error! " << attr;
        return 1;
    }
    struct stat st {};
    // Testing for the file first gives a missing attribute its own log line, apart from a file
    // that exists but cannot be opened.
    if (Host::stat(path, &st) != 0) {
        QZ_LOGE << "error, file not exist: " << path;
        return 1;
    }
    int fd = Host::open(path, O_RDONLY);
    if (fd < 0) {
        QZ_LOGE << "error, open config";
        return 1;
    }
    dev.fd = fd;
    dev.pos = 0;
    return 0;
}

// Opens the attribute anew and reads up to `length` bytes. Reaching the end early still returns 0,
// so a caller that needs every byte must compare `dev.pos` with what it asked for, as readHeader
// does.
int PciAccess::readConfig(PciSysfsDev &dev, const std::string &attr, int64_t offset, void *buffer, size_t length) {
    if (sysFsInit(dev, attr) != 0) return 1;
    // The file was just opened at position 0, so reads from the start skip the seek.
    if (offset != dev.pos) {
        if (offset < 0 || ::lseek(dev.fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
            dev.pos = -1;
            return 1;
        }
    }
    size_t got = 0;
    char *out = static_cast<char *>(buffer);
    while (got < length) {
        ssize_t n = ::read(dev.fd, out + got, length - got);
        if (n < 0) {
            // A signal interrupted the read before any data came; the same read is tried again.
            if (errno == EINTR) continue;
            dev.pos = -1;
            return 1;  // a failed read is a failure, not an untouched buffer
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // The offset plus the bytes received, not the bytes requested: a 64-byte request that gets 40
    // leaves 40 here.
    dev.pos = static_cast<int32_t>(offset + static_cast<int64_t>(got));
    return 0;
}

void PciAccess::closeFd(PciSysfsDev &dev) {
    if (dev.fd >= 0) {
        ::close(dev.fd);
        // Marks the record as closed. A second close, such as the destructor's, then does nothing
        // and cannot hit a descriptor number that has been given out again.
        dev.fd = -1;
    }
}

int PciAccess::getPciVendorAndDeviceId(PciSysfsInfo &info) {
    // One byte more than is read, so the text always ends in a zero byte for the parser.
    char buf[11] = {};
    if (readConfig(dev_, "vendor", 0, buf, 10) != 0) return 1;
    info.vendorId = parseHex16(buf);
    // Without clearing, a shorter device text would be followed by leftover characters of the
    // vendor's.
    std::memset(buf, 0, sizeof buf);
    if (readConfig(dev_, "device", 0, buf, 10) != 0) return 1;
    info.deviceId = parseHex16(buf);
    return 0;
}

int PciAccess::readLinkSpeed(const std::string &attr, float &speed) {
    char buf[11] = {};
    if (readConfig(dev_, attr, 0, buf, 10) != 0) return 1;
    // The number's characters; the set has no zero, as the attribute texts are
    // read ("16.0 GT/s PCIe" keeps "16.").
    size_t n = std::strspn(buf, "123456789.");
    std::string prefix(buf, n);
    // "2.5 GT/s" gives 2.5 and "16." gives 16. A text that starts with no such character, like
    // "Unknown", gives an empty prefix and a speed of 0, which getPciGen later rejects.
    speed = std::strtof(prefix.c_str(), nullptr);
    return 0;
}

int PciAccess::readLinkWidth(const std::string &attr, uint32_t &width) {
    char buf[11] = {};
    if (readConfig(dev_, attr, 0, buf, 10) != 0) return 1;
    float w = std::strtof(buf, nullptr);
    // The range is tested before the cast because converting a float outside the target's range is
    // undefined. Text without a number, a negative value or NaN gives a width of 0, and the call
    // still succeeds.
    width = (w > 0 && w < 4294967296.0f) ? static_cast<uint32_t>(w) : 0;
    return 0;
}

// Reads the 64 bytes of the standard configuration header, from which the subsystem ids and the
// revision are taken.
int PciAccess::readHeader(unsigned char (&header)[64]) {
    std::memset(header, 0, sizeof header);
    if (readConfig(dev_, "config", 0, header, sizeof header) != 0) return 1;
    // A header that comes short is no header.
    if (dev_.pos < static_cast<int32_t>(sizeof header)) return 1;
    return 0;
}

int PciAccess::getPciMaxLinkSpeed(PciSysfsInfo &info) { return readLinkSpeed("max_link_speed", info.maxLinkSpeed); }

int PciAccess::getPciCurLinkSpeed(PciSysfsInfo &info) { return readLinkSpeed("current_link_speed", info.curLinkSpeed); }

int PciAccess::getPciMaxLinkWidth(PciSysfsInfo &info) { return readLinkWidth("max_link_width", info.maxLinkWidth); }

int PciAccess::getPciCurLinkWidth(PciSysfsInfo &info) { return readLinkWidth("current_link_width", info.curLinkWidth); }

int PciAccess::getPciSubSysVendorAndDeviceId(PciSysfsInfo &info) {
    unsigned char header[64];
    if (readHeader(header) != 0) return 1;
    // The offsets are those of a type 0 header: the subsystem vendor at 0x2c and the subsystem id
    // at 0x2e, both 16 bits wide.
    info.subsystemVendorId = qzsdk::getU16(header, 0x2c);
    info.subsystemId = qzsdk::getU16(header, 0x2e);
    return 0;
}

int PciAccess::getPciRevisionId(PciSysfsInfo &info) {
    unsigned char header[64];
    if (readHeader(header) != 0) return 1;
    info.revisionId = header[0x08];
    return 0;
}

int PciAccess::getPciBitWidthAndTotalBarMemory() {
    std::string path;
    if (formatPath(dev_, "resource", path) != 0) return 1;
    int fd = Host::open(path, O_RDONLY);
    if (fd < 0) return 1;
    ::close(fd);
    unsigned char header[64];
    return readHeader(header);
}

int PciAccess::getPciGen(float speed, uint32_t &gen) const {
    float key = speed * 10.0f;
    // Written as a negated range so that NaN, for which every comparison is false, is turned away
    // too, before the cast below.
    if (!(key >= 0.0f && key < 4294967296.0f)) return 1;
    // The match is exact: 8 GT/s gives key 80 and generation 3, while a speed missing from the
    // table is a failure and leaves `gen` as it was.
    auto it = genTable_.find(static_cast<uint32_t>(key));
    if (it == genTable_.end()) return 1;
    gen = it->second;
    return 0;
}

// A failure leaves the fields filled so far in `info`, so the record may be used only after a
// return of 0.
int PciAccess::getPciInfo(PciSysfsInfo &info) {
    int rc = getPciVendorAndDeviceId(info);
    if (rc != 0) {
        QZ_LOGE << "getPciVendorAndDeviceId error";
        return rc;
    }
    if ((rc = getPciMaxLinkSpeed(info)) != 0) {
        QZ_LOGE << "getPciMaxLinkSpeed error";
        return rc;
    }
    if ((rc = getPciCurLinkSpeed(info)) != 0) {
        QZ_LOGE << "getPciCurLinkSpeed error";
        return rc;
    }
    if ((rc = getPciMaxLinkWidth(info)) != 0) {
        QZ_LOGE << "getPciMaxLinkWidth error";
        return rc;
    }
    if ((rc = getPciCurLinkWidth(info)) != 0) {
        QZ_LOGE << "getPciCurLinkWidth error";
        return rc;
    }
    if ((rc = getPciSubSysVendorAndDeviceId(info)) != 0) {
        QZ_LOGE << "getPciSubSysVendorAndDeviceId error";
        return rc;
    }
    if ((rc = getPciRevisionId(info)) != 0) {
        QZ_LOGE << "getPciRevisionId error";
        return rc;
    }
    if ((rc = getPciBitWidthAndTotalBarMemory()) != 0) {
        QZ_LOGE << "getPciBitWidthAndTotalBarMemory error";
        return rc;
    }
    // Needs maxLinkSpeed, and the next call curLinkSpeed, from the reads above. A speed that was
    // parsed as 0 therefore makes the whole collection fail here.
    if ((rc = getPciGen(info.maxLinkSpeed, info.maxGen)) != 0) {
        QZ_LOGE << "getPciGen max error " << rc;
        return rc;
    }
    if ((rc = getPciGen(info.curLinkSpeed, info.curGen)) != 0) {
        QZ_LOGE << "getPciGen cur error " << rc;
        return rc;
    }
    return 0;
}

PcieInfo toPcieInfo(const PciSysfsInfo &info) {
    PcieInfo out;
    out.vendorId.set(info.vendorId);
    out.deviceId.set(info.deviceId);
    out.subsystemVendorId.set(info.subsystemVendorId);
    out.subsystemId.set(info.subsystemId);
    out.revisionId.set(info.revisionId);
    out.maxWidth.set(info.maxLinkWidth);
    out.curWidth.set(info.curLinkWidth);
    out.maxGen.set(info.maxGen);
    out.curGen.set(info.curGen);
    out.maxSpeed.set(info.maxLinkSpeed);
    out.curSpeed.set(info.curLinkSpeed);
    return out;
}

Sv<PcieInfo> getPcieInfoFromOs(uint64_t miscNumber) {
    // Misc number 3 is looked up as "qzgpu.3".
    const std::string sbdf = AccessOs::getPciBdfFromSysfs("qzgpu." + std::to_string(miscNumber));
    if (sbdf.empty()) return Sv<PcieInfo>(QZMP_FAILURE, PcieInfo{});
    // Lives only for this call; its destructor closes the last attribute file on either return
    // below.
    PciAccess pa(sbdf);
    PciSysfsInfo info;
    int rc = pa.getPciInfo(info);
    // The steps' failure code 1 is passed on as a QzmpReturn, and the partly filled record is
    // dropped in favour of an empty one.
    if (rc != 0) return Sv<PcieInfo>(static_cast<QzmpReturn>(rc), PcieInfo{});
    return Sv<PcieInfo>::ok(toPcieInfo(info));
}

}  // namespace qzmp::linux_
