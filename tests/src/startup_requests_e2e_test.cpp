// What one start-up asks: every request of a GPU's start-up reaches the
// driver once, every file once, and nothing is answered from the start-up
// after it has ended.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "include/qzml.h"
#include "sim/counting_host.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"

namespace {

using qzmp::linux_::FsUse;

// Requests of interface `intf` sent to misc node `node`.
size_t sent(const qzsim::MiscNodeKernel &kernel, uint16_t intf, unsigned node) {
    size_t n = 0;
    for (const auto &r : kernel.commands(intf)) n += r.node == node ? 1 : 0;
    return n;
}

class StartUpRequests : public ::testing::Test {
protected:
    void SetUp() override {
        QzmlLogConfiguration c;
        ASSERT_EQ(qzmlLogGetConfiguration(&c), QZML_SUCCESS);
        c.consoleLevel = QZML_LOG_LEVEL_OFF;
        ASSERT_EQ(qzmlLogSetConfiguration(&c), QZML_SUCCESS);
        node.kernel().clearLog();
    }
    void TearDown() override {
        if (library != nullptr) qzmlLibraryShutDown(library);
    }

    qzdemo::SimulatedNode node{3};
    qzsim::CountingHost counted;  // after the node: it wraps the node's host
    QzmlLibrary *library = nullptr;
};

TEST_F(StartUpRequests, EachRequestAndFileOnce) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    // Per GPU: probe, scan, list, description, memory capability, firmware
    // versions, information ROM, board name.
    EXPECT_EQ(node.kernel().requestCount(), 3u * 8u);
    for (unsigned gpu = 0; gpu < 3; ++gpu) {
        SCOPED_TRACE(gpu);
        for (uint16_t intf : {8, 32, 52, 57, 71}) EXPECT_EQ(sent(node.kernel(), intf, gpu), 1u) << intf;
    }
    const auto paths = counted.paths();
    for (const auto &[what, n] : paths) {
        const bool fromTree = what.first.rfind("/sys/", 0) == 0 || what.first.rfind("/proc/", 0) == 0;
        if (what.second == FsUse::Open && fromTree) {
            EXPECT_EQ(n, 1u) << what.first;
        }
    }
    const qzsim::CountingHost::PathUse moduleParameter{"/sys/module/qzgpu/parameters/disable_vpu", FsUse::Open};
    ASSERT_EQ(paths.count(moduleParameter), 1u);
    EXPECT_EQ(paths.at(moduleParameter), 1u);
}

TEST_F(StartUpRequests, AfterStartUpEveryQueryAsks) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *device = nullptr;
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 1, &device), QZML_SUCCESS);
    node.kernel().clearLog();
    char name[96] = {};
    ASSERT_EQ(qzmlDeviceGetName(device, name, sizeof name), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceGetName(device, name, sizeof name), QZML_SUCCESS);
    EXPECT_EQ(std::string(name), node.profile(1).name);
    EXPECT_EQ(sent(node.kernel(), 71, 1), 2u);
}

// A request that failed is asked again by the next object that needs it.
TEST_F(StartUpRequests, AFailedReplyIsAskedAgain) {
    node.kernel().gpu(0).nextCommandFaults[32].push_back({});
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    EXPECT_EQ(sent(node.kernel(), 32, 0), 2u);
    EXPECT_EQ(sent(node.kernel(), 32, 1), 1u);
}

// Runs `before()` once, just before the `at`-th request below `dir` (counted
// from 0) reaches the host, for as long as it is installed; counts them all.
class BeforeRequest final : public qzmp::linux_::FsView {
public:
    BeforeRequest(std::string dir, uint64_t at, std::function<void()> before)
        : plain_(qzmp::linux_::detail::currentHost()), dir_(std::move(dir)), at_(at), before_(std::move(before)) {}
    std::string toHost(const std::string &logical, FsUse use) const override {
        if (logical.rfind(dir_, 0) == 0 && seen_++ == at_) before_();
        return plain_.fs->toHost(logical, use);
    }
    std::string toLogical(const std::string &host) const override { return plain_.fs->toLogical(host); }
    int access(const std::string &logical, int mode) const override { return plain_.fs->access(logical, mode); }
    uint64_t seen() const { return seen_; }
    const qzmp::linux_::detail::HostParts &plain() const { return plain_; }

private:
    const qzmp::linux_::detail::HostParts plain_;
    const std::string dir_;
    const uint64_t at_;
    const std::function<void()> before_;
    mutable uint64_t seen_ = 0;
};

// The driver directory replaced during a start-up (a complete copy renamed
// into its place, the old one removed), between any two of the start-up's
// requests below it: every GPU of the directory in place is found.
TEST(StartUpDirectorySwap, EveryGpuOfTheDirectoryInPlaceIsFound) {
    QzmlLogConfiguration c;
    ASSERT_EQ(qzmlLogGetConfiguration(&c), QZML_SUCCESS);
    c.consoleLevel = QZML_LOG_LEVEL_OFF;
    ASSERT_EQ(qzmlLogSetConfiguration(&c), QZML_SUCCESS);
    const std::string driverDir = "/sys/bus/pci/drivers/qzgpu/";
    for (const unsigned gpus : {4u, 6u}) {
        uint64_t requests = 0;
        for (uint64_t at = 0; at == 0 || at < requests; ++at) {
            SCOPED_TRACE(testing::Message() << gpus << " GPUs, swapped before request " << at);
            qzdemo::SimulatedNode node{gpus};
            auto view = std::make_shared<BeforeRequest>(
                driverDir, at, [&node, &driverDir] { qzsim::replaceWithCopy(node.root() + driverDir); });
            qzmp::linux_::detail::installHost({view, view->plain().kernel, view->plain().programs});
            QzmlLibrary *library = nullptr;
            const QzmlReturn code = qzmlLibraryInit(&library);
            unsigned count = 0;
            if (code == QZML_SUCCESS) {
                EXPECT_EQ(qzmlLibraryCountDevice(library, &count), QZML_SUCCESS);
            }
            if (library != nullptr) qzmlLibraryShutDown(library);
            qzmp::linux_::detail::installHost(view->plain());
            EXPECT_EQ(code, QZML_SUCCESS);
            EXPECT_EQ(count, gpus);
            if (at == 0) requests = view->seen();
        }
        EXPECT_GT(requests, 3u * gpus);
    }
}

}  // namespace
