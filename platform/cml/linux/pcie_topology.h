// How closely two PCI devices of the host are connected, and the host's
// InfiniBand adapters, told from PCI sysfs alone: class, vendor and device
// ids, NUMA node and the canonical sysfs path of each device.
//
//   TopologyLevel level{};
//   if (getTopologyLevel("0000:3b:00.0", "0000:3c:00.0", level) == QZMP_OK) ...
//
// Every operation returns 0 (success), 1 (failure) or 6 (a device that is
// neither a family GPU nor a network adapter).  All state lives in the call,
// or in the TopologyReads that a caller asking many levels at once hands it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/cml/common/state.h"
#include "platform/cml/linux/topology_reads.h"

namespace qzmp {

enum TopologyLevel : uint32_t {
    TOPOLOGY_SAME_DEVICE = 0xFFFFFFFFu,  // one and the same device
    TOPOLOGY_BOARD = 0,                  // two GPUs of one board
    TOPOLOGY_SINGLE = 1,                 // both directly below one common ancestor
    TOPOLOGY_MULTIPLE = 2,               // a common ancestor higher up, not a host bridge
    TOPOLOGY_HOSTBRIDGE = 3,             // the common ancestor is a host bridge
    TOPOLOGY_NONE = 4,                   // no common ancestor
    TOPOLOGY_NUMA = 5,                   // different NUMA nodes
};

namespace linux_ {

enum PciDevClass : uint32_t {
    PCI_DEV_OTHER = 0,
    PCI_DEV_HOST_BRIDGE = 1,  // class 0x0600
    PCI_DEV_BRIDGE = 2,       // any other bridge (base class 0x06)
    PCI_DEV_FAMILY_GPU = 3,   // display controller of the family's vendor
    PCI_DEV_NIC = 4,          // Ethernet (0x0200) or InfiniBand (0x0207) controller
};

// What one device contributes to a topology query.
struct PciDevInfo {
    uint32_t domain = 0;
    uint32_t bus = 0;
    uint32_t deviceId = 0;
    PciDevClass classType = PCI_DEV_OTHER;
    std::string numaNode;                // trimmed
    std::vector<std::string> pathChain;  // root port first, the device itself last
};

inline const std::string PCI_DEVICES_DIR = "/sys/bus/pci/devices/";
inline const std::string INFINIBAND_CLASS_DIR = "/sys/class/infiniband/";
inline const std::string TOPOLOGY_SBDF_PATTERN = "^[0-9a-fA-F]{4,8}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\\.[0-9a-fA-F]{1}$";
inline const std::string NIC_NAME_PATTERN = "(mlx[0-9]+_[0-9]+)$";
inline constexpr uint32_t kBoardDeviceId = 0x0123;

// The attribute's first 20 bytes up to the first zero byte (newline kept);
// empty when it cannot be read.
std::string readPciAttr(const std::string &sbdf, const std::string &attr);
QzmpReturn classifyPciDevice(const std::string &sbdf, PciDevClass &out);
// Drops leading zeros of the domain down to four digits: 00000000:3b:00.0
// becomes 0000:3b:00.0.  1 for a text that is not an address.
QzmpReturn normalizeSbdf(std::string &sbdf);
// The PCI addresses below the root bus down to the device.
QzmpReturn getPciPathChain(const std::string &sbdf, std::vector<std::string> &out);
QzmpReturn readPciDevInfo(const std::string &sbdf, PciDevInfo &out);
// Two family GPUs of the board device id on adjacent buses of one domain.
bool isSameBoardPair(const PciDevInfo &a, const PciDevInfo &b);
// The deepest address both chains hold at one position; empty when the
// chains start at different root ports.
QzmpReturn findCommonAncestor(const std::string &a, const std::string &b, std::string &out);
// The level is written only with 0.  With `reads`, the devices' facts are
// read through it (see TopologyReads).
QzmpReturn getTopologyLevel(const std::string &a, const std::string &b, TopologyLevel &out,
                            TopologyReads *reads = nullptr);
// PCI addresses of the InfiniBand adapters in directory order; 0 and an empty
// list when the host has no InfiniBand class directory.
QzmpReturn getPciNicDevicesSbdf(std::vector<std::string> &out);

}  // namespace linux_

}  // namespace qzmp
