// The monitor's list of render nodes, over the entries of /dev/dri laid out
// from the input on a simulated node: their names (renderD with any number
// text after it, other node kinds, names of the input's own) and kinds
// (regular files, directories, dangling links, links to another entry), and
// what the simulated user-mode driver library tells of each node, read from
// the node's text (its bus, vendor, compatible names, chip, cores).  Then the
// list, each listed GPU opened and its properties read, and the list freed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/platform/fuzzed_kernel.h"
#include "platform/cml/linux/constants.h"
#include "sim/drm/sim_drm_control.h"
#include "sim/node.h"
#include "src/pfm/platform/platform.h"

namespace {

constexpr unsigned kMaxEntries = 8;
constexpr unsigned kMaxOpened = 4;
// A byte from here up takes the input's own text in place of a table's.
constexpr uint8_t kOwnText = 0xE0;

qzsim::Node &node() {
    // Lives for the whole run, like the fuzzer; its tree goes at exit.
    static const std::unique_ptr<qzsim::Node> n = std::make_unique<qzsim::Node>(qzsim::Node::Empty);
    return *n;
}

std::string entryName(qzfuzz::Bytes &in) {
    static const char *const numbers[] = {
        "128", "129", "130", "0", "00128", "-1", "2147483648", "99999999999999999999", "", "128x", " 128", "+129"};
    static const char *const others[] = {"card0", "controlD64", "render", "Render128"};
    const uint8_t b = in.u8();
    if (b >= kOwnText) return qzfuzz::fileName(in);
    if (b % 4 == 3) return others[b / 4 % 4];
    return std::string("renderD") + numbers[b / 4 % (sizeof numbers / sizeof numbers[0])];
}

std::string nodeText(qzfuzz::Bytes &in) {
    char vendor[16];
    std::snprintf(vendor, sizeof vendor, "0x%04x", qzmp::linux_::kPciVendorId);
    const std::string family = std::string("bus=pci vendor=") + vendor;
    const std::string usual[] = {family + " chip=0x401 cores=2 mpx=0xff",
                                 family + " chip=0x301 cores=4",
                                 family + " chip=0x7ff cores=4294967295",
                                 "bus=pci vendor=0x10de",
                                 "bus=platform compatible=other,qzgpu",
                                 "bus=platform compatible=qzgpux,",
                                 "bus=platform",
                                 "bus=usb"};
    const uint8_t b = in.u8();
    return b < kOwnText ? usual[b % (sizeof usual / sizeof usual[0])] : in.field();
}

struct PlatformDeleter {
    void operator()(pfm::proto::IPlatform *p) const { pfm::proto::destroyPlatform(p); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::Bytes in(data, size);
    qzsim::Node &n = node();
    // The fake library's state of earlier inputs (its firmware per node) goes.
    simDrm().reset();
    n.remove("/dev/dri");
    n.dir("/dev/dri");
    std::vector<std::string> laid;
    try {
        const unsigned entries = in.u8() % (kMaxEntries + 1);
        for (unsigned k = 0; k < entries; ++k) {
            const std::string path = "/dev/dri/" + entryName(in);
            const uint8_t kind = in.u8();
            switch (kind % 5) {
            case 0: n.dir(path); break;
            case 1: n.link(path, path + ".gone"); break;
            case 2:
                if (!laid.empty()) {
                    n.link(path, laid[kind / 8 % laid.size()]);
                    break;
                }
                [[fallthrough]];
            default: n.file(path, nodeText(in) + "\n"); break;
            }
            laid.push_back(path);
        }
    } catch (const std::runtime_error &) {
        // A tree the file system refuses is listed as far as it was laid.
    }

    std::unique_ptr<pfm::proto::IPlatform, PlatformDeleter> platform(pfm::proto::createPlatform());
    std::vector<pfm::proto::IDevice *> devices;
    if (platform->enumDevice(devices) == 0) {
        for (size_t k = 0; k < devices.size() && k < kMaxOpened; ++k) {
            if (devices[k]->init() != 0) continue;
            pfm::proto::DeviceProperties properties{};
            (void)devices[k]->getProperties(properties);
        }
    }
    return 0;
}
