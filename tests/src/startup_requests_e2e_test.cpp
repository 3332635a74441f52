// What one start-up asks: every request of a GPU's start-up reaches the
// driver once, every file once, and nothing is answered from the start-up
// after it has ended.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/linux/host.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_node.h"

namespace {

using qzmp::linux_::FsUse;

// Counts the paths handed to the host, per path and use (a whole-file read
// opens its path once).
class CountingView final : public qzmp::linux_::FsView {
public:
    explicit CountingView(std::shared_ptr<qzmp::linux_::FsView> inner) : inner_(std::move(inner)) {}
    std::string toHost(const std::string &logical, FsUse use) const override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[{logical, use}];
        }
        return inner_->toHost(logical, use);
    }
    std::string toLogical(const std::string &host) const override { return inner_->toLogical(host); }
    int access(const std::string &logical, int mode) const override { return inner_->access(logical, mode); }
    std::map<std::pair<std::string, FsUse>, int> counts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_;
    }

private:
    std::shared_ptr<qzmp::linux_::FsView> inner_;
    mutable std::mutex mutex_;
    mutable std::map<std::pair<std::string, FsUse>, int> counts_;
};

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
        parts = qzmp::linux_::detail::currentHost();
        auto counted = parts;
        view = std::make_shared<CountingView>(parts.fs);
        counted.fs = view;
        qzmp::linux_::detail::installHost(counted);
        node.kernel().clearLog();
    }
    void TearDown() override {
        if (library != nullptr) qzmlLibraryShutDown(library);
        qzmp::linux_::detail::installHost(parts);
    }

    qzdemo::SimulatedNode node{3};
    qzmp::linux_::detail::HostParts parts;
    std::shared_ptr<CountingView> view;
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
    for (const auto &[what, n] : view->counts()) {
        const bool fromTree = what.first.rfind("/sys/", 0) == 0 || what.first.rfind("/proc/", 0) == 0;
        if (what.second == FsUse::Open && fromTree) {
            EXPECT_EQ(n, 1) << what.first;
        }
    }
    const std::pair<std::string, FsUse> moduleParameter{"/sys/module/qzgpu/parameters/disable_vpu", FsUse::Open};
    EXPECT_EQ(view->counts()[moduleParameter], 1);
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

}  // namespace
