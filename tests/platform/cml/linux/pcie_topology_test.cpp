// Topology levels and NIC discovery from PCI sysfs, on a simulated host:
//
//   pci0000:00 ─ 00:01.0 root port ─ 01:00.0 switch ─┬ 02:00.0 GPU
//              │                                     ├ 02:01.0 GPU
//              │                                     ├ 02:02.0 port ─ 05:00.0 NIC (mlx5_0)
//              │                                     ├ 02:03.0 sound controller
//              │                                     └ 02:04.0 GPU on NUMA node 1
//              ├ 00:00.0 host bridge ─┬ 06:00.0 GPU
//              │                      └ 07:00.0 bridge ─ 08:00.0 GPU
//              ├ 00:02.0 root port ─ 09:00.0 GPU
//              ├ 00:03.0 root port ─┬ 3b:00.0, 3c:00.0, 3d:00.0 board GPUs (NUMA 0, 1, 0)
//              │                    └ 0a:00.0 GPU of another vendor
//              └ 00:04.0 root port ─ 0b:00.0 GPU on NUMA node 1
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cml/linux/pcie_topology.h"
#include "tests/support/log_capture.h"
#include "tests/support/topology_node.h"

namespace {

using namespace qzmp;
using namespace qzmp::linux_;

// Builds a simulated PCI tree in the constructor and checks what the sysfs readers answer about
// it. The functions under test take no host argument and read the simulated node that is in place,
// so a node has to be alive during every call. The level tests give two addresses to
// getTopologyLevel and check both the returned state and the output argument; the rest check
// address text, path chains and the NIC list. A test may add or remove entries freely, since the
// fixture and its node are made anew for each one.
class PcieTopology : public ::testing::Test {
protected:
    PcieTopology() {
        topo::bridge(node, "0000:00:01.0");
        topo::bridge(node, "0000:01:00.0", {"0000:00:01.0"});
        // Upstream lists run from the root port down to the direct parent. The devices given this
        // one therefore sit at the same depth, third in their chain.
        const topo::Upstream sw = {"0000:00:01.0", "0000:01:00.0"};
        topo::gpu(node, "0000:02:00.0", sw);
        topo::gpu(node, "0000:02:01.0", sw);
        topo::bridge(node, "0000:02:02.0", sw);
        // One level deeper than the GPUs beside its port: its chain has four functions where
        // theirs have three, which gives the level cases a pair of unequal depth.
        topo::nic(node, "0000:05:00.0", {"0000:00:01.0", "0000:01:00.0", "0000:02:02.0"}, "mlx5_0");
        qzsim::PciAttrs sound;
        sound.classCode = 0x040300;
        sound.upstream = sw;
        node.pci({.addr = "0000:02:03.0", .attrs = sound});
        topo::gpu(node, "0000:02:04.0", sw, 1);

        // PCI class 0x060000 is a host bridge. Having functions below it makes a host bridge the
        // common ancestor of a pair, which the host bridge level needs.
        topo::bridge(node, "0000:00:00.0", {}, 0x060000);
        topo::gpu(node, "0000:06:00.0", {"0000:00:00.0"});
        topo::bridge(node, "0000:07:00.0", {"0000:00:00.0"});
        topo::gpu(node, "0000:08:00.0", {"0000:00:00.0", "0000:07:00.0"});

        topo::bridge(node, "0000:00:02.0");
        topo::gpu(node, "0000:09:00.0", {"0000:00:02.0"});

        topo::bridge(node, "0000:00:03.0");
        // Buses 0x3b and 0x3c differ by one and 0x3b and 0x3d by two, with the NUMA node changing
        // only on the middle one. The board rule can so be told from the NUMA rule.
        topo::gpu(node, "0000:3b:00.0", {"0000:00:03.0"}, 0, kBoardDeviceId);
        topo::gpu(node, "0000:3c:00.0", {"0000:00:03.0"}, 1, kBoardDeviceId);
        topo::gpu(node, "0000:3d:00.0", {"0000:00:03.0"}, 0, kBoardDeviceId);
        // The last two arguments replace the default device and vendor ids, so this function
        // differs from the accepted GPUs by its ids and not by its place in the tree.
        topo::gpu(node, "0000:0a:00.0", {"0000:00:03.0"}, 0, 0x0301, 0x10de);

        topo::bridge(node, "0000:00:04.0");
        topo::gpu(node, "0000:0b:00.0", {"0000:00:04.0"}, 1);
    }

    qzsim::Node node;
};

// One pair of addresses with its expected answer; the text names the case in a failure's trace.
struct LevelCase {
    const char *what;
    const char *a;
    const char *b;
    QzmpReturn state;
    TopologyLevel level;  // read only with state 0
};

TEST_F(PcieTopology, LevelRulesApplyInOrder) {
    // Several pairs satisfy two rules at once and so fix their order. 3b:00.0 and 3c:00.0 are on
    // NUMA nodes 0 and 1 yet answer BOARD, so the board rule precedes the NUMA rule. 02:00.0 and
    // 02:04.0 share a switch yet answer NUMA, so NUMA precedes the common ancestor. After that the
    // ancestor and the depths decide: 02:01.0 at depth three and 05:00.0 at depth four give
    // MULTIPLE, while equal depths give SINGLE.
    const LevelCase cases[] = {
        {"the same GPU spelt two ways", "00000000:02:00.0", "0000:02:00.0", QZMP_OK, TOPOLOGY_SAME_DEVICE},
        {"a sound controller with itself: the class comes first",
         "0000:02:03.0",
         "0000:02:03.0",
         QZMP_NOT_SUPPORTED,
         {}},
        {"a GPU of another vendor", "0000:0a:00.0", "0000:02:00.0", QZMP_NOT_SUPPORTED, {}},
        {"a GPU and a bridge", "0000:02:00.0", "0000:01:00.0", QZMP_NOT_SUPPORTED, {}},
        {"board GPUs on adjacent buses, NUMA nodes apart", "0000:3b:00.0", "0000:3c:00.0", QZMP_OK, TOPOLOGY_BOARD},
        {"board rule in either order", "0000:3c:00.0", "0000:3b:00.0", QZMP_OK, TOPOLOGY_BOARD},
        {"board GPUs two buses apart fall to the next rules", "0000:3b:00.0", "0000:3d:00.0", QZMP_OK, TOPOLOGY_SINGLE},
        {"different NUMA nodes", "0000:02:00.0", "0000:0b:00.0", QZMP_OK, TOPOLOGY_NUMA},
        {"different NUMA nodes below one switch", "0000:02:00.0", "0000:02:04.0", QZMP_OK, TOPOLOGY_NUMA},
        {"different root ports", "0000:02:00.0", "0000:09:00.0", QZMP_OK, TOPOLOGY_NONE},
        {"same depth below one switch", "0000:02:00.0", "0000:02:01.0", QZMP_OK, TOPOLOGY_SINGLE},
        {"GPU and NIC at different depths below a bridge", "0000:02:01.0", "0000:05:00.0", QZMP_OK, TOPOLOGY_MULTIPLE},
        {"different depths below a host bridge", "0000:06:00.0", "0000:08:00.0", QZMP_OK, TOPOLOGY_HOSTBRIDGE},
        {"same depth below a host bridge", "0000:06:00.0", "0000:07:00.0", QZMP_NOT_SUPPORTED, {}},
        {"upper-case hexadecimal names no sysfs directory", "0000:02:00.0", "0000:3B:00.0", QZMP_FAILURE, {}},
        {"three-digit domain", "000:02:00.0", "0000:02:01.0", QZMP_FAILURE, {}},
        {"no such function", "0000:02:00.0", "0000:77:00.0", QZMP_FAILURE, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // 77 is none of the expected levels, so a query that does not succeed but still writes its
        // output is caught below.
        TopologyLevel level = static_cast<TopologyLevel>(77);
        EXPECT_EQ(getTopologyLevel(c.a, c.b, level), c.state);
        EXPECT_EQ(level, c.state == QZMP_OK ? c.level : static_cast<TopologyLevel>(77));
    }
}

TEST_F(PcieTopology, AMissingAttributeFailsTheQuery) {
    for (const char *attr : {"class", "vendor", "device", "local_cpulist", "numa_node"}) {
        SCOPED_TRACE(attr);
        // This host is made while the fixture's node is alive and is the one that answers: in the
        // fixture's tree 01:00.0 is a switch, which the first query would refuse. A new host per
        // attribute keeps the removals from adding up.
        qzsim::Node host;
        topo::bridge(host, "0000:00:01.0");
        topo::gpu(host, "0000:01:00.0", {"0000:00:01.0"});
        topo::gpu(host, "0000:01:01.0", {"0000:00:01.0"});
        TopologyLevel level{};
        // Shows that the pair is answered while complete, so the later failure can only come from
        // the one file removed.
        ASSERT_EQ(getTopologyLevel("0000:01:00.0", "0000:01:01.0", level), QZMP_OK);
        host.remove(host.devicePath("0000:01:01.0") + "/" + attr);
        EXPECT_EQ(getTopologyLevel("0000:01:00.0", "0000:01:01.0", level), QZMP_FAILURE);
    }
}

TEST_F(PcieTopology, AnAncestorThatCannotBeReadFailsTheQuery) {
    // The file goes from the switch, not from either GPU. Both ends stay readable, so the failure
    // has to come from reading their common ancestor.
    node.remove(node.devicePath("0000:01:00.0") + "/numa_node");
    // This pair would answer SINGLE on the full tree, so NUMA still being there afterwards shows
    // that the failed query wrote nothing.
    TopologyLevel level = TOPOLOGY_NUMA;
    EXPECT_EQ(getTopologyLevel("0000:02:00.0", "0000:02:01.0", level), QZMP_FAILURE);
    EXPECT_EQ(level, TOPOLOGY_NUMA);
}

// A scope keeps what its queries read: every pair of the host's functions
// (and of names without one) asked within a scope, twice over, answers as it
// does alone.
TEST_F(PcieTopology, QueriesInOneScopeAnswerAsAlone) {
    // The 17 names mix GPUs, a NIC, bridges, refused functions, a long domain spelling and two
    // names without a directory. Pairing each with each, itself included, gives 289 queries in
    // both orders.
    const char *const addresses[] = {"0000:02:00.0", "00000000:02:01.0", "0000:05:00.0", "0000:02:04.0", "0000:02:03.0",
                                     "0000:01:00.0", "0000:06:00.0",     "0000:07:00.0", "0000:08:00.0", "0000:09:00.0",
                                     "0000:3b:00.0", "0000:3c:00.0",     "0000:3d:00.0", "0000:0a:00.0", "0000:0b:00.0",
                                     "0000:77:00.0", "0000:3B:00.0"};
    struct Answer {
        QzmpReturn state;
        TopologyLevel level;
        bool operator==(const Answer &) const = default;
    };
    // The level starts at 77 here too, so answers of failed queries can be compared whole. A null
    // reads pointer asks without a scope.
    const auto ask = [](const char *a, const char *b, TopologyReads *reads) {
        Answer got{QZMP_OK, static_cast<TopologyLevel>(77)};
        got.state = getTopologyLevel(a, b, got.level, reads);
        return got;
    };
    std::vector<Answer> alone;
    for (const char *a : addresses)
        for (const char *b : addresses) alone.push_back(ask(a, b, nullptr));
    // One object serves both passes: the first meets it while it fills, the second after every
    // name has been asked.
    TopologyReads reads;
    for (int pass = 0; pass < 2; ++pass) {
        // Follows the order in which the answers without a scope were stored, so it restarts with
        // each pass. The third name with the fourth, for example, is 2 * 17 + 3 = 37.
        size_t k = 0;
        for (const char *a : addresses) {
            for (const char *b : addresses) {
                const Answer got = ask(a, b, &reads);
                EXPECT_TRUE(got == alone[k])
                    << a << " / " << b << " pass " << pass << ": state " << got.state << " level " << got.level
                    << ", alone " << alone[k].state << " level " << alone[k].level;
                ++k;
            }
        }
    }
}

TEST(PcieTopologyText, NormalizeKeepsFourDomainDigits) {
    struct Case {
        std::string in;
        QzmpReturn state;
        std::string out;
    };
    // Leading zeros of the domain are dropped only down to four digits: 00000000 becomes 0000, but
    // 00010000 keeps five as 10000. Letter case stays as given. A short domain, a trailing newline
    // or a digit that is not hexadecimal fails and leaves the text unchanged.
    const Case cases[] = {
        {"00000000:3b:00.0", QZMP_OK, "0000:3b:00.0"},  {"00010000:3b:00.0", QZMP_OK, "10000:3b:00.0"},
        {"0000:3b:00.0", QZMP_OK, "0000:3b:00.0"},      {"0000:3B:00.7", QZMP_OK, "0000:3B:00.7"},
        {"000:3b:00.0", QZMP_FAILURE, "000:3b:00.0"},   {"0000:3b:00.0\n", QZMP_FAILURE, "0000:3b:00.0\n"},
        {"0000:3b:0g.0", QZMP_FAILURE, "0000:3b:0g.0"},
    };
    for (const auto &c : cases) {
        // normalizeSbdf rewrites its argument in place, so it works on a copy.
        std::string text = c.in;
        EXPECT_EQ(normalizeSbdf(text), c.state) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST_F(PcieTopology, PathChainStartsBelowTheRootBus) {
    std::vector<std::string> chain;
    ASSERT_EQ(getPciPathChain("0000:05:00.0", chain), QZMP_OK);
    // The chain is ordered from the root port down and ends with the queried function itself.
    EXPECT_EQ(chain, (std::vector<std::string>{"0000:00:01.0", "0000:01:00.0", "0000:02:02.0", "0000:05:00.0"}));
    std::string ancestor = "x";
    // The chains share 00:01.0 and 01:00.0 and then part at 02:02.0 and 02:00.0; the deepest
    // shared entry is the answer.
    ASSERT_EQ(findCommonAncestor("0000:05:00.0", "0000:02:00.0", ancestor), QZMP_OK);
    EXPECT_EQ(ancestor, "0000:01:00.0");
    // Having no common ancestor is a success with an empty string. The variable still holds the
    // switch from the call before, so this also shows that it gets cleared.
    ASSERT_EQ(findCommonAncestor("0000:05:00.0", "0000:09:00.0", ancestor), QZMP_OK);
    EXPECT_EQ(ancestor, "");
}

TEST_F(PcieTopology, NicsAreTheAdaptersOfTheInfinibandClass) {
    topo::nic(node, "0000:0c:00.0", {"0000:00:04.0"}, "mlx4_1");
    // Neither a soft adapter nor a regular file of an adapter's name is listed.
    node.link("/sys/class/infiniband/rxe0", node.devicePath("0000:02:01.0"));
    node.file("/sys/class/infiniband/mlx5_7", "");
    qztest::LogCapture log;
    // The old entry has to be gone afterwards: the function replaces the list and does not append
    // to it.
    std::vector<std::string> nics = {"stale"};
    ASSERT_EQ(getPciNicDevicesSbdf(nics), QZMP_OK);
    // Directory entries come in no promised order, so the list is sorted before it is compared.
    std::sort(nics.begin(), nics.end());
    EXPECT_EQ(nics, (std::vector<std::string>{"0000:05:00.0", "0000:0c:00.0"}));
    EXPECT_TRUE(log.all().empty());
}

TEST(PcieTopologyNics, AHostWithoutInfinibandHasNone) {
    qzsim::Node node;
    qztest::LogCapture log;
    std::vector<std::string> nics = {"stale"};
    // A missing class directory means no NICs, not an error: the list is emptied and one
    // information line is logged.
    ASSERT_EQ(getPciNicDevicesSbdf(nics), QZMP_OK);
    EXPECT_TRUE(nics.empty());
    EXPECT_EQ(
        log.take(),
        (std::vector<std::string>{"I getPciNicDevicesSbdf >> query mellanox  /sys/class/infiniband/  not exit "}));
}

TEST(PcieTopologyNics, AnAdapterThatCannotBeResolvedFails) {
    qzsim::Node node;
    // Nothing exists at the link's target, so realpath fails. One such adapter fails the whole
    // query and leaves the list empty.
    node.link("/sys/class/infiniband/mlx5_0", "/sys/devices/pci0000:00/gone/infiniband/mlx5_0");
    qztest::LogCapture log;
    std::vector<std::string> nics;
    EXPECT_EQ(getPciNicDevicesSbdf(nics), QZMP_FAILURE);
    EXPECT_TRUE(nics.empty());
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"E getPciNicDevicesSbdf >> realpath  /sys/class/infiniband/mlx5_0  failed "}));
}

}  // namespace
