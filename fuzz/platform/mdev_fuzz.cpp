// Mediated-device type descriptions: the attribute files of a vGPU type (name,
// device API, the description's options, available instances) and a mediated
// device's vGPU id, as sysfs files of a simulated node that hold the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/platform/fuzzed_kernel.h"
#include "platform/cml/linux/ap/mdev/mdev_type.h"
#include "platform/cml/linux/ap/mdev/mdev_virtual.h"
#include "sim/node.h"

namespace {

const char *const kAddr = "0000:3b:00.0";
const char *const kType = "qzgpu-3";
const char *const kUuid = "5a1b2c3d-0000-4000-8000-00000000002a";

qzsim::Node &node() {
    // Lives for the whole run, like the fuzzer; its tree goes at exit.
    static const std::unique_ptr<qzsim::Node> n = [] {
        auto made = std::make_unique<qzsim::Node>();
        made->gpu({.addr = kAddr});
        made->mdevParent(kAddr, {{.id = kType}});
        made->mdevDevice(kAddr, {.uuid = kUuid, .type = kType});
        return made;
    }();
    return *n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::logEverything();
    qzfuzz::Bytes in(data, size);
    qzsim::Node &n = node();
    const std::string parent = n.devicePath(kAddr);
    const std::string type = parent + "/mdev_supported_types/" + kType;
    for (const char *attr : {"name", "device_api", "available_instances"}) n.file(type + "/" + attr, in.field());
    n.file(parent + "/" + kUuid + "/qzgpu_vgpu/vgpu_id", in.field());
    std::string description(in.left(), '\0');
    in.take(description.data(), description.size());
    n.file(type + "/description", description);

    qzmp::linux_::MdevType mdevType(kAddr, kType);
    (void)mdevType.decode();
    qzmp::linux_::MdevPhysical physical(kAddr);
    (void)physical.getAvailableTypeIds();
    (void)physical.getAvailableInstances(kType);
    qzmp::linux_::MdevVirtual virt(kUuid);
    (void)virt.getVgpuId();
    (void)qzmp::linux_::MdevVirtual::getUuid(kAddr, 0);
    return 0;
}
