// The topology functions of the C interface on a simulated host of two GPUs
// below one switch and an InfiniBand adapter beside the switch:
//
//   pci0000:00 ─ 00:01.0 root port ─┬ 01:00.0 switch ─┬ 02:00.0 GPU (qzgpu.0)
//                                   │                 └ 02:01.0 GPU (qzgpu.1)
//                                   └ 05:00.0 NIC (mlx5_0)
//
// Through the library's own backend, the device model, the topology feature,
// the access point and sysfs; the peer-to-peer status through protocol 1.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/misc/misc_node.h"
#include "sim/misc/pcie_model.h"
#include "sim/node.h"
#include "tests/support/topology_node.h"

namespace {

// Asks the C interface how devices of a small simulated PCI tree lie to each other, and checks
// levels, device lists, adapters and peer-to-peer status. The constructor lays out the sysfs
// nodes, installs the kernel and attaches the models before it initialises the library, which then
// finds both GPUs. The expected levels follow from the tree: the GPUs share one switch, while the
// adapter is reached only through the root port above it. Some tests change or remove sysfs files
// after the initialisation to see what the next call makes of them.
class TopologyEndToEnd : public ::testing::Test {
protected:
    // Failures are recorded with EXPECT because gtest's ASSERT macros cannot be used in a
    // constructor. A failed init therefore leaves null entries in `gpu`, and the tests that need
    // the second GPU assert on it first.
    TopologyEndToEnd() {
        node.disableVpu("1\n");
        topo::bridge(node, "0000:00:01.0");
        topo::bridge(node, "0000:01:00.0", {"0000:00:01.0"});
        qzsim::PciAttrs below;
        below.upstream = {"0000:00:01.0", "0000:01:00.0"};
        node.gpu({.addr = "0000:02:00.0", .family = 3, .misc = {0}, .attrs = below});
        node.gpu({.addr = "0000:02:01.0", .family = 3, .misc = {1}, .attrs = below});
        topo::nic(node, "0000:05:00.0", {"0000:00:01.0"}, "mlx5_0");
        node.install(kernel);
        for (unsigned n : {0u, 1u}) {
            kernel->gpu(n).offer(8, 1, 2).offer(52, 1, 1);
            // The index `n` is also the device number in the address, and it sets the seed: GPU 0
            // is 02:00.0 with 0x30, GPU 1 is 02:01.0 with 0x60.
            kernel->gpu(n).handle(
                8, 2,
                qzsim::description(
                    {.node = n, .sbdf = qzmp::makeSbdf(0, 2, n, 0), .uuidSeed = static_cast<uint8_t>(0x30 * (n + 1))}));
            pcie[n]->identity(QZ_PCI_VENDOR_ID, 0x0301, QZ_PCI_VENDOR_ID, 0x0001, 0x01);
            pcie[n]->attach(kernel->gpu(n));
        }
        pcie[0]->p2p[{0, 1}] = 4;
        EXPECT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        for (unsigned i : {0u, 1u}) EXPECT_EQ(qzmlLibraryInitDeviceByIndex(library, i, &gpu[i]), QZML_SUCCESS);
    }

    // The body runs before the members are destroyed, so the kernel and the node still exist
    // during the shut-down.
    ~TopologyEndToEnd() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    std::shared_ptr<qzsim::PcieModel> pcie[2] = {std::make_shared<qzsim::PcieModel>(),
                                                 std::make_shared<qzsim::PcieModel>()};
    QzmlLibrary *library = nullptr;
    QzmlDevice *gpu[2] = {nullptr, nullptr};
};

TEST_F(TopologyEndToEnd, LevelBetweenDevicesAndAddresses) {
    ASSERT_NE(gpu[1], nullptr);
    QzmlDeviceTopologyLevel level = QZML_TOPOLOGY_NUMA;
    EXPECT_EQ(qzmlDeviceGetTopologyLevel(gpu[0], gpu[1], &level), QZML_SUCCESS);
    EXPECT_EQ(level, QZML_TOPOLOGY_SINGLE);

    level = QZML_TOPOLOGY_NUMA;
    EXPECT_EQ(qzmlDeviceGetTopologyLevel(gpu[0], gpu[0], &level), QZML_ERROR_NOT_SUPPORTED);
    // Naming one device twice is refused with the output untouched, unlike the failed sysfs
    // look-up further down, which writes 0.
    EXPECT_EQ(level, QZML_TOPOLOGY_NUMA);

    // The device only lends its feature: a GPU and the adapter, neither of
    // them the device itself.
    EXPECT_EQ(qzmlDeviceGetPciDeviceTopology(gpu[0], "0000:02:01.0", "0000:05:00.0", &level), QZML_SUCCESS);
    // The way from the GPU to the adapter passes the switch and the root port, so more than one
    // bridge lies between them.
    EXPECT_EQ(level, QZML_TOPOLOGY_MULTIPLE);

    struct Case {
        const char *a;
        const char *b;
        QzmlReturn code;
    };
    // Addresses are compared by value, not as text: an eight-digit domain or upper-case hex digits
    // still name the same function, which is refused. The 3b pair is refused that way although the
    // tree has no such function, so equality is decided before sysfs is asked. A three-digit
    // domain or a trailing blank fails the address grammar instead.
    const Case refused[] = {
        {"0000:02:00.0", "0000:02:00.0", QZML_ERROR_NOT_SUPPORTED},
        {"00000000:02:00.0", "0000:02:00.0", QZML_ERROR_NOT_SUPPORTED},
        {"0000:3B:00.0", "0000:3b:00.0", QZML_ERROR_NOT_SUPPORTED},
        {"0000:3b:00.0", "000:3b:00.0", QZML_ERROR_INVALID_ARGUMENT},
        {"0000:3b:00.0", "0000:3b:00.0 ", QZML_ERROR_INVALID_ARGUMENT},
        {"0000:02:00.0", "0000:77:00.0", QZML_ERROR_UNKNOWN},        // no such function in sysfs
        {"0000:02:00.0", "0000:01:00.0", QZML_ERROR_NOT_SUPPORTED},  // a bridge
    };
    for (const auto &c : refused) {
        level = QZML_TOPOLOGY_NUMA;
        const QzmlReturn code = qzmlDeviceGetPciDeviceTopology(gpu[0], c.a, c.b, &level);
        EXPECT_EQ(code, c.code) << c.a << " / " << c.b;
    }
    // A failed query still writes the level, as 0 and never as "same device".
    level = QZML_TOPOLOGY_NUMA;
    EXPECT_EQ(qzmlDeviceGetPciDeviceTopology(gpu[0], "0000:02:00.0", "0000:77:00.0", &level), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(static_cast<unsigned>(level), 0u);
    EXPECT_EQ(qzmlDeviceGetPciDeviceTopology(gpu[0], nullptr, "0000:02:00.0", &level), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetTopologyLevel(gpu[0], nullptr, &level), QZML_ERROR_INVALID_ARGUMENT);
}

TEST_F(TopologyEndToEnd, DevicesAtALevelLeaveTheDeviceItselfOut) {
    ASSERT_NE(gpu[1], nullptr);
    unsigned count = 9;
    EXPECT_EQ(qzmlDeviceCountDeviceByTopologyLevel(gpu[0], QZML_TOPOLOGY_SINGLE, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 1u);
    QzmlDevice *found[2] = {nullptr, nullptr};
    // There is room for two but only one match; a list that did not leave out the asking GPU would
    // fill both entries.
    EXPECT_EQ(qzmlDeviceGetDeviceByTopologyLevel(gpu[0], QZML_TOPOLOGY_SINGLE, 2, found), QZML_SUCCESS);
    EXPECT_EQ(found[0], gpu[1]);
    EXPECT_EQ(found[1], nullptr);
    EXPECT_EQ(qzmlDeviceGetDeviceByTopologyLevel(gpu[0], QZML_TOPOLOGY_SINGLE, 0, found), QZML_ERROR_INSUFFICIENT_SIZE);

    EXPECT_EQ(qzmlDeviceCountDeviceByTopologyLevel(gpu[1], QZML_TOPOLOGY_NONE, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 0u);
    count = 9;
    // A level that does not exist is refused before the output is touched, so the 9 stays.
    EXPECT_EQ(qzmlDeviceCountDeviceByTopologyLevel(gpu[0], 6, &count), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(qzmlDeviceGetDeviceByTopologyLevel(gpu[0], 6, 2, found), QZML_ERROR_INVALID_ARGUMENT);
}

TEST_F(TopologyEndToEnd, EachCountReadsTheDevicesAgain) {
    ASSERT_NE(gpu[1], nullptr);
    unsigned count = 9;
    ASSERT_EQ(qzmlDeviceCountDeviceByTopologyLevel(gpu[0], QZML_TOPOLOGY_SINGLE, &count), QZML_SUCCESS);
    ASSERT_EQ(count, 1u);
    // What one count read is not what the next one knows.
    const std::string other = node.devicePath("0000:02:01.0");
    // With the second GPU on NUMA node 1 the pair is no longer SINGLE but NUMA, so the first count
    // drops from 1 to 0 and the other rises to 1. The library was initialised long before, so a
    // remembered value would show here.
    node.file(other + "/numa_node", "1\n");
    EXPECT_EQ(qzmlDeviceCountDeviceByTopologyLevel(gpu[0], QZML_TOPOLOGY_SINGLE, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(qzmlDeviceCountDeviceByTopologyLevel(gpu[0], QZML_TOPOLOGY_NUMA, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 1u);
    // Back on node 0 the pair is SINGLE again, so the failures below come from missing files
    // alone.
    node.file(other + "/numa_node", "0\n");

    // A function that cannot be read fails the count as it fails the level
    // of the pair: the switch above both GPUs, then the other GPU itself.
    for (const std::string &gone : {node.devicePath("0000:01:00.0") + "/numa_node", other + "/class"}) {
        SCOPED_TRACE(gone);
        node.remove(gone);
        QzmlDeviceTopologyLevel level = QZML_TOPOLOGY_NUMA;
        EXPECT_EQ(qzmlDeviceGetTopologyLevel(gpu[0], gpu[1], &level), QZML_ERROR_UNKNOWN);
        count = 9;
        EXPECT_EQ(qzmlDeviceCountDeviceByTopologyLevel(gpu[0], QZML_TOPOLOGY_SINGLE, &count), QZML_ERROR_UNKNOWN);
        // A failed read does write the count, as 0, unlike a refused level.
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(TopologyEndToEnd, NetworkAdaptersOfTheHost) {
    unsigned count = 9;
    EXPECT_EQ(qzmlDeviceCountPciNicDevices(gpu[1], &count), QZML_SUCCESS);
    EXPECT_EQ(count, 1u);

    char entries[2][16];
    std::memset(entries, 0x5a, sizeof entries);
    EXPECT_EQ(qzmlDeviceGetPciNicDeviceSbdf(gpu[1], 2, 16, &entries[0][0]), QZML_SUCCESS);
    EXPECT_STREQ(entries[0], "0000:05:00.0");
    // The entry past the single adapter is cleared, not left with the 0x5a filler.
    for (char c : entries[1]) EXPECT_EQ(c, 0);

    // The text and its terminator need 13 bytes.
    std::memset(entries, 0x5a, sizeof entries);
    EXPECT_EQ(qzmlDeviceGetPciNicDeviceSbdf(gpu[1], 1, 12, &entries[0][0]), QZML_ERROR_INSUFFICIENT_SIZE);
    // One byte too few is refused as a whole: no shortened address is written.
    EXPECT_EQ(entries[0][0], 0x5a);
    EXPECT_EQ(qzmlDeviceGetPciNicDeviceSbdf(gpu[1], 1, 13, &entries[0][0]), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceGetPciNicDeviceSbdf(gpu[1], 0, 16, &entries[0][0]), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(qzmlDeviceGetPciNicDeviceSbdf(gpu[1], 1, 0, &entries[0][0]), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(qzmlDeviceGetPciNicDeviceSbdf(gpu[1], 1, 16, nullptr), QZML_ERROR_INVALID_ARGUMENT);

    node.remove("/sys/class/infiniband");
    count = 9;
    EXPECT_EQ(qzmlDeviceCountPciNicDevices(gpu[0], &count), QZML_SUCCESS);
    EXPECT_EQ(count, 0u);
    // Without the directory the count is a plain 0 with success, but the list call answers "not
    // found". Room for no entries is refused before that, as the next line shows.
    EXPECT_EQ(qzmlDeviceGetPciNicDeviceSbdf(gpu[0], 2, 16, &entries[0][0]), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(qzmlDeviceGetPciNicDeviceSbdf(gpu[0], 0, 16, &entries[0][0]), QZML_ERROR_INSUFFICIENT_SIZE);
}

TEST_F(TopologyEndToEnd, PeerToPeerStatusComesFromTheDriver) {
    ASSERT_NE(gpu[1], nullptr);
    unsigned status = 9;
    EXPECT_EQ(qzmlDeviceGetP2PStatus(gpu[0], gpu[1], 1, &status), QZML_SUCCESS);
    // The caller gets a translated status, not the driver's own number.
    EXPECT_EQ(status, 3u);  // the driver's 4
    status = 9;
    EXPECT_EQ(qzmlDeviceGetP2PStatus(gpu[1], gpu[0], 0, &status), QZML_SUCCESS);
    EXPECT_EQ(status, 0u);
    status = 9;
    EXPECT_EQ(qzmlDeviceGetP2PStatus(gpu[0], gpu[1], 2, &status), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetP2PStatus(gpu[0], nullptr, 0, &status), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetP2PStatus(gpu[0], gpu[1], 0, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    // This one check covers both refused calls above that were given `status`: neither wrote to
    // it.
    EXPECT_EQ(status, 9u);
}

}  // namespace
