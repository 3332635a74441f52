// PCI configuration space and the PCI function's sysfs attributes: the header
// fields and the walk of the capability list to the PCI Express capability, on
// an image of any length from the driver, and the same facts read from sysfs
// attribute files (ids, class, link speeds and widths, the configuration header)
// of a simulated node whose files hold the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/platform/fuzzed_kernel.h"
#include "platform/cml/common/pcie_config_space.h"
#include "platform/cml/linux/ap/pci_access.h"
#include "platform/cml/linux/pcie_topology.h"
#include "sim/node.h"

namespace {

const char *const kAddr = "0000:3b:00.0";

qzsim::Node &node() {
    // Lives for the whole run, like the fuzzer; its tree goes at exit.
    static const std::unique_ptr<qzsim::Node> n = [] {
        auto made = std::make_unique<qzsim::Node>();
        made->gpu({.addr = kAddr});
        return made;
    }();
    return *n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::logEverything();
    qzfuzz::Bytes in(data, size);
    if (in.u8() % 2 == 0) {
        // The driver's image: exactly as long as the input, at least the header.
        if (in.left() < 64) return 0;
        const size_t bytes = in.left();
        std::unique_ptr<uint8_t[]> cfg(new uint8_t[bytes]);
        in.take(cfg.get(), bytes);
        (void)qzmp::decodePcieConfigSpace(cfg.get(), bytes);
        return 0;
    }

    qzsim::Node &n = node();
    const std::string dir = n.devicePath(kAddr);
    for (const char *attr : {"vendor", "device", "class", "max_link_speed", "current_link_speed", "max_link_width",
                             "current_link_width", "numa_node"})
        n.file(dir + "/" + attr, in.field());
    std::string config(in.left(), '\0');
    in.take(config.data(), config.size());
    n.file(dir + "/config", config);

    qzmp::linux_::PciAccess access(kAddr);
    qzmp::linux_::PciSysfsInfo info;
    (void)access.getPciInfo(info);
    qzmp::linux_::PciDevInfo dev;
    (void)qzmp::linux_::readPciDevInfo(kAddr, dev);
    return 0;
}
