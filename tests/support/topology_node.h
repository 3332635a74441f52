// A simulated host for the topology tests: PCI functions placed in the PCI
// hierarchy, family GPUs that no driver binds, and InfiniBand adapters.
//
//   qzsim::Node node;
//   topo::bridge(node, "0000:00:01.0");
//   topo::gpu(node, "0000:01:00.0", {"0000:00:01.0"});
//   topo::nic(node, "0000:02:00.0", {"0000:00:01.0"}, "mlx5_0");
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/node.h"

namespace topo {

using Upstream = std::vector<std::string>;

inline void bridge(qzsim::Node &node, const std::string &addr, const Upstream &upstream = {},
                   uint32_t classCode = 0x060400, const std::string &root = {}) {
    qzsim::PciAttrs a;
    a.classCode = classCode;
    a.upstream = upstream;
    a.root = root;
    node.pci({.addr = addr, .attrs = a});
}

// A display controller of the family's vendor (or of `vendor`).
inline void gpu(qzsim::Node &node, const std::string &addr, const Upstream &upstream = {}, int numa = 0,
                uint16_t device = 0x0301, uint16_t vendor = QZ_PCI_VENDOR_ID, const std::string &root = {}) {
    qzsim::PciAttrs a;
    a.classCode = 0x030000;
    a.numaNode = numa;
    a.upstream = upstream;
    a.root = root;
    node.pci({.addr = addr, .vendor = vendor, .device = device, .attrs = a});
}

// An InfiniBand controller; with a name, its class entry links to the
// adapter's directory below the function.
inline void nic(qzsim::Node &node, const std::string &addr, const Upstream &upstream, const std::string &name = {},
                int numa = 0) {
    qzsim::PciAttrs a;
    a.classCode = 0x020700;
    a.numaNode = numa;
    a.upstream = upstream;
    node.pci({.addr = addr, .vendor = 0x15b3, .device = 0x101b, .attrs = a});
    if (name.empty()) return;
    const std::string target = node.devicePath(addr) + "/infiniband/" + name;
    node.dir(target);
    node.link("/sys/class/infiniband/" + name, target);
}

}  // namespace topo
