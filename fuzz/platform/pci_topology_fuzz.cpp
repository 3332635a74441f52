// The PCI hierarchy as sysfs shows it, laid out from the input on a simulated
// node: the entries of /sys/bus/pci/devices (links into /sys/devices along any
// chain of directories, dangling links, links to themselves, plain
// directories), each function's class, vendor, device, NUMA node and CPU list
// texts, and the InfiniBand class entries with their links.  Then the topology
// level of pairs of addresses, each query alone and a run of them sharing its
// reads, the path chains and common ancestors the levels are told from, and
// the InfiniBand adapters' addresses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/platform/fuzzed_kernel.h"
#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/pcie_topology.h"
#include "platform/cml/linux/topology_reads.h"
#include "sim/node.h"

using namespace qzmp;
using namespace qzmp::linux_;

namespace {

constexpr unsigned kMaxFunctions = 8;
constexpr unsigned kMaxNics = 4;
constexpr unsigned kMaxPieces = 5;
constexpr unsigned kMaxQueries = 8;
// A byte from here up takes the input's own text in place of a table's.
constexpr uint8_t kOwnText = 0xE0;

const char *const kAddrs[] = {"0000:00:00.0", "0000:00:01.0", "0000:01:00.0",     "0000:02:00.0", "0000:02:01.0",
                              "0000:3b:00.0", "0000:3c:00.0", "00000000:3d:00.0", "0001:00:02.0"};
const char *const kRoots[] = {"pci0000:00", "pci0001:00", "platform"};

qzsim::Node &node() {
    // Lives for the whole run, like the fuzzer; its tree goes at exit.
    static const std::unique_ptr<qzsim::Node> n = std::make_unique<qzsim::Node>(qzsim::Node::Empty);
    return *n;
}

template <size_t N>
std::string pick(qzfuzz::Bytes &in, const char *const (&table)[N]) {
    const uint8_t b = in.u8();
    return b < kOwnText ? table[b % N] : qzfuzz::fileName(in);
}

std::string hex4(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x\n", v & 0xFFFFu);
    return text;
}

// An attribute's text: one of the usual ones, the input's own, or no file.
void attribute(qzsim::Node &n, const std::string &dir, const char *attr, const std::vector<std::string> &usual,
               qzfuzz::Bytes &in) {
    const uint8_t b = in.u8();
    if (b == 0xFF) return;
    n.file(dir + "/" + attr, b < kOwnText ? usual[b % usual.size()] : in.field());
}

struct Laid {
    std::vector<std::string> addrs;  // the names of the entries of /sys/bus/pci/devices
    std::vector<std::string> dirs;   // the directories their links lead to
};

void layFunction(qzsim::Node &n, Laid &laid, qzfuzz::Bytes &in) {
    static const std::vector<std::string> classes = {"0x030000\n", "0x030200\n", "0x020700\n", "0x020000\n",
                                                     "0x060400\n", "0x060000\n", "0x040300\n"};
    static const std::vector<std::string> vendors = {hex4(kPciVendorId), "0x15b3\n", "0x8086\n"};
    static const std::vector<std::string> devices = {hex4(kBoardDeviceId), "0x0301\n", "0x101b\n"};
    static const std::vector<std::string> numas = {"0\n", "1\n", "-1\n"};
    static const std::vector<std::string> cpus = {"0-7\n", "8-15\n"};

    const std::string addr = pick(in, kAddrs);
    const std::string entry = PCI_DEVICES_DIR + addr;
    std::string dir = "/sys/devices/" + pick(in, kRoots);
    const unsigned pieces = in.u8() % (kMaxPieces + 1);
    for (unsigned k = 0; k < pieces; ++k) dir += "/" + pick(in, kAddrs);
    dir += "/" + addr;
    switch (in.u8() % 6) {
    case 0: n.link(entry, dir); return;    // dangling
    case 1: n.link(entry, entry); return;  // a loop
    case 2:
        n.dir(entry);
        dir = entry;
        break;  // a directory, not a link
    default:
        n.dir(dir);
        n.link(entry, dir);
        break;
    }
    attribute(n, dir, "class", classes, in);
    attribute(n, dir, "vendor", vendors, in);
    attribute(n, dir, "device", devices, in);
    attribute(n, dir, "numa_node", numas, in);
    attribute(n, dir, "local_cpulist", cpus, in);
    laid.addrs.push_back(addr);
    laid.dirs.push_back(dir);
}

void layNic(qzsim::Node &n, const Laid &laid, qzfuzz::Bytes &in) {
    static const char *const names[] = {"mlx5_0", "mlx5_1", "mlx4_12", "hfi1_0"};
    const std::string entry = INFINIBAND_CLASS_DIR + pick(in, names);
    const uint8_t kind = in.u8();
    const std::string below = laid.dirs.empty() ? "/sys/devices/x" : laid.dirs[kind / 8 % laid.dirs.size()];
    switch (kind % 5) {
    case 0: n.dir(entry); break;                    // not a link
    case 1: n.link(entry, below + "/gone"); break;  // dangling
    case 2: n.link(entry, "/sys"); break;           // too short a path
    default: {
        const std::string target = below + "/infiniband/" + qzfuzz::fileName(in);
        n.dir(target);
        n.link(entry, target);
        break;
    }
    }
}

std::string queryAddress(const Laid &laid, qzfuzz::Bytes &in) {
    const uint8_t b = in.u8();
    if (b >= kOwnText || laid.addrs.empty()) return in.field();
    return laid.addrs[b % laid.addrs.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::logEverything();
    qzfuzz::Bytes in(data, size);
    qzsim::Node &n = node();
    n.remove("/sys");
    n.dir("/sys/bus/pci/devices").dir("/sys/devices");
    Laid laid;
    try {
        const unsigned functions = in.u8() % (kMaxFunctions + 1);
        for (unsigned k = 0; k < functions; ++k) layFunction(n, laid, in);
        const unsigned nics = in.u8() % (kMaxNics + 1);
        if (nics > 0) n.dir(INFINIBAND_CLASS_DIR);
        for (unsigned k = 0; k < nics; ++k) layNic(n, laid, in);
    } catch (const std::runtime_error &) {
        // A tree the file system refuses (a name too long, a file where a
        // directory goes) is queried as far as it was laid.
    }

    TopologyReads run;
    const unsigned queries = in.u8() % (kMaxQueries + 1);
    for (unsigned k = 0; k < queries; ++k) {
        const std::string a = queryAddress(laid, in);
        const std::string b = queryAddress(laid, in);
        TopologyLevel level{};
        (void)getTopologyLevel(a, b, level);
        (void)getTopologyLevel(a, b, level, &run);
        std::string ancestor;
        (void)findCommonAncestor(a, b, ancestor);
        std::vector<std::string> chain;
        (void)getPciPathChain(a, chain);
    }
    std::vector<std::string> nics;
    (void)getPciNicDevicesSbdf(nics);
    return 0;
}
