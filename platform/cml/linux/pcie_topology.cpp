/*
 * Rates how closely two PCI devices are connected from facts read in sysfs, and lists the
 * addresses of InfiniBand adapters. A level query first brings both addresses to one spelling,
 * because the same-device test and the kept reads compare them as text. It then reads each
 * device's class, ids, NUMA node and resolved path, and answers with the first relation that fits.
 * With a TopologyReads, successful device reads are kept and shared between queries; without one,
 * each query reads sysfs afresh.
 */
#include "platform/cml/linux/pcie_topology.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/cml/linux/ap/mdev/mdev_base.h"
#include "platform/cml/linux/ap/pci_access.h"
#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/dir_reader.h"
#include "platform/cml/linux/fs_helper.h"
#include "platform/cml/linux/host.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

namespace {

constexpr size_t kAttrBytes = 20;

// The pieces between the slashes; the empty piece before a leading slash is
// kept, an empty piece after a trailing one is not.
std::vector<std::string> splitPath(const std::string &path) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            // After a trailing slash, start equals the size and nothing is pushed: "/sys/devices/"
            // gives "", "sys" and "devices".
            if (start < path.size()) pieces.push_back(path.substr(start));
            break;
        }
        pieces.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return pieces;
}

// "0x%04x" of an attribute text: at most four hexadecimal digits.
bool parseHex4(const std::string &text, uint32_t &out) {
    unsigned v = 0;
    // The width of four cuts longer values, so a class text of 0x030200 gives 0x0302, without the
    // programming interface byte. On a mismatch out keeps the caller's value.
    if (std::sscanf(text.c_str(), "0x%04x", &v) != 1) return false;
    out = v;
    return true;
}

}  // namespace

std::string readPciAttr(const std::string &sbdf, const std::string &attr) {
    PciSysfsDev dev;
    PciAccess::initDev(dev, sbdf);
    // One byte more than is ever read, and zero-filled, so a short read ends at the first
    // untouched byte.
    char buffer[kAttrBytes + 1] = {};
    const int rc = PciAccess::readConfig(dev, attr, 0, buffer, kAttrBytes);
    PciAccess::closeFd(dev);
    if (rc != 0) return {};
    return std::string(buffer, ::strnlen(buffer, kAttrBytes));
}

QzmpReturn classifyPciDevice(const std::string &sbdf, PciDevClass &out) {
    const std::string classText = readPciAttr(sbdf, "class");
    if (classText.empty()) return QZMP_FAILURE;
    uint32_t cls = 0;
    // A text that does not parse leaves 0 and ends as PCI_DEV_OTHER; only an empty read is a
    // failure.
    parseHex4(classText, cls);
    const std::string vendorText = readPciAttr(sbdf, "vendor");
    if (vendorText.empty()) return QZMP_FAILURE;
    uint32_t vendor = 0;
    parseHex4(vendorText, vendor);

    // cls holds base class and subclass, so 0x0302 gives base 0x03. The host bridge 0x0600 must be
    // tested before the general base 0x06, which would also match it.
    const uint32_t base = cls >> 8;
    if (base == 0x03)
        out = vendor == kPciVendorId ? PCI_DEV_FAMILY_GPU : PCI_DEV_OTHER;
    else if (cls == 0x0600)
        out = PCI_DEV_HOST_BRIDGE;
    else if (base == 0x06)
        out = PCI_DEV_BRIDGE;
    else if (cls == 0x0200 || cls == 0x0207)
        out = PCI_DEV_NIC;
    else
        out = PCI_DEV_OTHER;
    return QZMP_OK;
}

QzmpReturn normalizeSbdf(std::string &sbdf) {
    // Compiled at the first address and kept: a comparison checks two.
    static const FsHelper::Matcher isSbdf(TOPOLOGY_SBDF_PATTERN, true);
    if (!isSbdf(sbdf)) return QZMP_FAILURE;
    // The pattern guarantees a colon after four to eight domain digits.
    size_t drop = 0;
    while (sbdf[drop] == '0' && sbdf.find(':') - drop > 4) ++drop;
    // For 00000000:3b:00.0 the colon is at 8, so four zeros go. 00010000:3b:00.0 loses only three,
    // since the loop stops at the first other digit.
    sbdf.erase(0, drop);
    return QZMP_OK;
}

QzmpReturn getPciPathChain(const std::string &sbdf, std::vector<std::string> &out) {
    std::string canonical;
    // The entries of this directory are flat links; only the resolved path shows which bridges lie
    // above the device.
    if (realPath(PCI_DEVICES_DIR + sbdf, canonical) != 0) return QZMP_FAILURE;
    const std::vector<std::string> pieces = splitPath(canonical);
    // "", "sys", "devices", the root bus, then the chain.  A path that ends at
    // the root bus names no PCI function, so an empty chain is a failure too.
    if (pieces.size() < 5) return QZMP_FAILURE;
    // /sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:00.0 splits into six pieces, and the chain is
    // the last two.
    out.assign(pieces.begin() + 4, pieces.end());
    return QZMP_OK;
}

QzmpReturn readPciDevInfo(const std::string &sbdf, PciDevInfo &out) {
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    if (std::sscanf(sbdf.c_str(), "%8x:%02x:%02x.%x", &domain, &bus, &device, &function) != 4) return QZMP_FAILURE;
    out.domain = domain;
    out.bus = bus;
    if (const QzmpReturn rc = classifyPciDevice(sbdf, out.classType); rc != QZMP_OK) return rc;
    if (const QzmpReturn rc = getPciPathChain(sbdf, out.pathChain); rc != QZMP_OK) return rc;
    const std::string deviceText = readPciAttr(sbdf, "device");
    if (deviceText.empty()) return QZMP_FAILURE;
    out.deviceId = 0;
    parseHex4(deviceText, out.deviceId);
    // Only its presence counts: the text is not stored, so the cut at 20 bytes does no harm.
    if (readPciAttr(sbdf, "local_cpulist").empty()) return QZMP_FAILURE;
    const std::string numa = readPciAttr(sbdf, "numa_node");
    if (numa.empty()) return QZMP_FAILURE;
    // Kept as text and compared as text, so two devices that both report -1 count as being on the
    // same node.
    out.numaNode = trimSpace(numa);
    return QZMP_OK;
}

namespace {

// The deepest address both chains hold at one position; empty when they
// start at different root ports (neither chain is empty).
std::string commonAncestorOfChains(const std::vector<std::string> &chainA, const std::vector<std::string> &chainB) {
    if (chainA.front() != chainB.front()) return {};
    // Walks up from the end of the shorter chain. For {R, S, A} and {R, S, B}, index 2 differs and
    // index 1 gives S; index 0 is already known to match.
    for (size_t i = std::min(chainA.size(), chainB.size()); i-- > 0;) {
        if (chainA[i] == chainB[i]) return chainA[i];
    }
    return {};
}

// readPciDevInfo, through the run's reads when there are any.
QzmpReturn readDevInfo(TopologyReads *scope, const std::string &sbdf, PciDevInfo &local, const PciDevInfo *&out) {
    if (scope != nullptr) return scope->read(sbdf, local, out);
    out = &local;
    return readPciDevInfo(sbdf, local);
}

}  // namespace

struct TopologyReads::Kept {
    // References to elements of an unordered_map survive rehashing. getTopologyLevel relies on
    // this: it holds pointers to two devices while reading their ancestor may insert a third.
    std::unordered_map<std::string, PciDevInfo> bySbdf;
};

TopologyReads::TopologyReads() : kept_(std::make_unique<Kept>()) {}

// Defaulted here because destroying kept_ needs the complete Kept.
TopologyReads::~TopologyReads() = default;

QzmpReturn TopologyReads::read(const std::string &sbdf, PciDevInfo &local, const PciDevInfo *&out) {
    auto &kept = kept_->bySbdf;
    if (const auto it = kept.find(sbdf); it != kept.end()) {
        out = &it->second;
        return QZMP_OK;
    }
    out = &local;
    const QzmpReturn rc = readPciDevInfo(sbdf, local);
    // Success moves local into the map and points out at the kept copy, so callers must read
    // through out, not local. A failure is not kept, and the next read asks sysfs again.
    if (rc == QZMP_OK) out = &kept.emplace(sbdf, std::move(local)).first->second;
    return rc;
}

bool isSameBoardPair(const PciDevInfo &a, const PciDevInfo &b) {
    // Buses 0x3b and 0x3c match in either order; adding 1 rather than subtracting avoids unsigned
    // wrap at bus 0.
    return a.classType == PCI_DEV_FAMILY_GPU && b.classType == PCI_DEV_FAMILY_GPU && a.deviceId == kBoardDeviceId &&
           b.deviceId == kBoardDeviceId && a.domain == b.domain && (a.bus + 1 == b.bus || b.bus + 1 == a.bus);
}

QzmpReturn findCommonAncestor(const std::string &a, const std::string &b, std::string &out) {
    std::vector<std::string> chainA, chainB;
    if (const QzmpReturn rc = getPciPathChain(a, chainA); rc != QZMP_OK) return rc;
    if (const QzmpReturn rc = getPciPathChain(b, chainB); rc != QZMP_OK) return rc;
    out = commonAncestorOfChains(chainA, chainB);
    return QZMP_OK;
}

QzmpReturn getTopologyLevel(const std::string &a, const std::string &b, TopologyLevel &out, TopologyReads *scope) {
    std::string first = a, second = b;
    if (normalizeSbdf(first) != QZMP_OK || normalizeSbdf(second) != QZMP_OK) return QZMP_FAILURE;
    PciDevInfo localA, localB;
    const PciDevInfo *pa = nullptr, *pb = nullptr;
    if (const QzmpReturn rc = readDevInfo(scope, first, localA, pa); rc != QZMP_OK) return rc;
    if (const QzmpReturn rc = readDevInfo(scope, second, localB, pb); rc != QZMP_OK) return rc;
    const PciDevInfo &infoA = *pa, &infoB = *pb;
    auto served = [](PciDevClass c) { return c == PCI_DEV_FAMILY_GPU || c == PCI_DEV_NIC; };
    // Applies to the two endpoints only, as the ancestor read later is normally a bridge. It comes
    // before the same-device test, so a bridge compared with itself is not supported.
    if (!served(infoA.classType) || !served(infoB.classType)) return QZMP_NOT_SUPPORTED;

    if (first == second) {
        out = TOPOLOGY_SAME_DEVICE;
        return QZMP_OK;
    }
    if (isSameBoardPair(infoA, infoB)) {
        out = TOPOLOGY_BOARD;
        return QZMP_OK;
    }
    // Decided before any path is compared, so devices on different nodes get this level even when
    // they share an ancestor.
    if (infoA.numaNode != infoB.numaNode) {
        out = TOPOLOGY_NUMA;
        return QZMP_OK;
    }
    // The run's reads hold the chains read with the devices; alone, the query
    // resolves both paths again.
    std::string ancestor;
    if (scope != nullptr)
        ancestor = commonAncestorOfChains(infoA.pathChain, infoB.pathChain);
    else if (const QzmpReturn rc = findCommonAncestor(first, second, ancestor); rc != QZMP_OK)
        return rc;
    if (ancestor.empty()) {
        out = TOPOLOGY_NONE;
        return QZMP_OK;
    }
    PciDevInfo localUp;
    const PciDevInfo *pu = nullptr;
    if (const QzmpReturn rc = readDevInfo(scope, ancestor, localUp, pu); rc != QZMP_OK) return rc;
    const PciDevInfo &infoUp = *pu;
    // With chains {R, S, A} and {R, S, B} the ancestor S has a chain of 2, and 2 + 1 equals 3:
    // single. With {R, U, D1, A} and {R, U, D2, B} the ancestor U also has 2, but the devices have
    // 4, so the ancestor's class decides below.
    if (infoA.pathChain.size() == infoB.pathChain.size() && infoUp.pathChain.size() + 1 == infoA.pathChain.size()) {
        out = TOPOLOGY_SINGLE;
        return QZMP_OK;
    }
    out = infoUp.classType == PCI_DEV_HOST_BRIDGE ? TOPOLOGY_HOSTBRIDGE : TOPOLOGY_MULTIPLE;
    return QZMP_OK;
}

QzmpReturn getPciNicDevicesSbdf(std::vector<std::string> &out) {
    out.clear();
    const std::string &dir = INFINIBAND_CLASS_DIR;
    if (Host::access(dir, F_OK) != 0) {
        QZ_LOGI << "query mellanox " << dir << " not exit";
        return QZMP_OK;
    }
    // Closed however the loop ends, a throw included.
    DirReader d(dir);
    if (!d.isOpen()) {
        QZ_LOGE << "opendir " << dir << " failed";
        return QZMP_FAILURE;
    }
    QzmpReturn rc = QZMP_OK;
    static const FsHelper::Matcher isNicName(NIC_NAME_PATTERN, true);
    while (const dirent *e = d.next()) {
        if (e->d_type != DT_LNK || !isNicName(e->d_name)) continue;
        const std::string linkPath = dir + e->d_name;
        std::string canonical;
        // The first adapter that cannot be resolved ends the scan with a failure; addresses found
        // before it stay in out.
        if (realPath(linkPath, canonical) != 0) {
            QZ_LOGE << "realpath " << linkPath << " failed";
            rc = QZMP_FAILURE;
            break;
        }
        const std::vector<std::string> pieces = splitPath(canonical);
        if (pieces.size() < 3) {
            QZ_LOGE << "Mellanox nic card path error";
            rc = QZMP_FAILURE;
            break;
        }
        // The resolved path ends in address/infiniband/name, so for
        // .../0000:3b:00.0/infiniband/mlx5_0 the third piece from the end is 0000:3b:00.0.
        out.push_back(pieces[pieces.size() - 3]);
    }
    return rc;
}

}  // namespace qzmp::linux_
