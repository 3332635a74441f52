// Texts that callers hand the C interface: PCI addresses, UUIDs and type and
// configuration names, each as a terminated text.  The address helpers must
// agree with each other on any text; the functions that take a text must answer
// it with a code, on a library initialised once on a simulated GPU.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/platform/fuzzed_kernel.h"
#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/pcie_topology.h"
#include "sim/description.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "src/pci_text.h"

namespace {

void checkAddressHelpers(const std::string &text) {
    const bool valid = qzml::checkSbdfFormat(text.c_str());
    std::string widened = text;
    if (qzml::formatOutputPciStr(widened) != valid) std::abort();
    if (valid) {
        // A widened address is still an address, with an 8-digit domain, and
        // names the same function.
        if (!qzml::checkSbdfFormat(widened.c_str()) || widened.find(':') != 8) std::abort();
        if (qzml::pciSbdfToUint64(widened) != qzml::pciSbdfToUint64(text)) std::abort();
    } else if (qzml::pciSbdfToUint64(text) != 0) {
        std::abort();
    }
    std::string normalized = text;
    (void)qzmp::linux_::normalizeSbdf(normalized);
}

// One GPU on a simulated node, and the library on it, for the whole run.
struct Library {
    Library() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.install(kernel);
        kernel->gpu(0).offer(8, 1, 2);
        kernel->gpu(0).handle(8, 2, qzsim::description({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0)}));
        if (qzmlLibraryInit(&library) != QZML_SUCCESS ||
            qzmlLibraryInitDeviceByIndex(library, 0, &device) != QZML_SUCCESS)
            std::abort();
    }
    // The library is shut down before the node it was started on goes.
    ~Library() { (void)qzmlLibraryShutDown(library); }
    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    QzmlLibrary *library = nullptr;
    QzmlDevice *device = nullptr;
};

Library &library() {
    static Library l;  // lives for the whole run, like the fuzzer; its node's tree goes at exit
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    checkAddressHelpers(text);

    Library &l = library();
    const char *t = text.c_str();
    QzmlDevice *found = nullptr;
    (void)qzmlLibraryInitDeviceByUuid(l.library, t, &found);
    (void)qzmlLibraryInitDeviceByPciSbdf(l.library, t, &found);
    QzmlDevice *virt = nullptr;
    (void)qzmlDeviceInitVirtDevice(l.device, t, &virt);
    QzmlMpcConfiguration configuration{};
    (void)qzmlDeviceGetMpcConfigurationByName(l.device, t, &configuration);
    unsigned count = 0;
    (void)qzmlDeviceCountAvailVirtDevices(l.device, t, &count);
    (void)qzmlDeviceCountMaxVirtDevices(l.device, t, &count);
    QzmlDeviceTopologyLevel level{};
    (void)qzmlDeviceGetPciDeviceTopology(l.device, t, "0000:3b:00.0", &level);
    (void)qzmlDeviceGetPciDeviceTopology(l.device, "0000:3b:00.0", t, &level);
    return 0;
}
