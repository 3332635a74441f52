// qzmlDeviceReset end to end: on the node of the sim build, four GPUs of three
// chip families, the reset reaches the GPU's own misc node as one command
// frame, the kernel access of every other GPU is closed for it and opened
// again, and every GPU answers its queries as before; on a protocol-0 driver
// it is that driver's own request.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_model.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "sim/p0/p0_node.h"
#include "tests/support/log_capture.h"
#include "tests/support/reset_scenarios.h"

namespace {

constexpr unsigned kGpus = 4;
constexpr uint16_t kResetDevice = 50;

struct Readings {
    std::string name;
    unsigned temperature = 0;
    bool operator==(const Readings &) const = default;
};

class DeviceResetEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        QzmlLogConfiguration c;
        ASSERT_EQ(qzmlLogGetConfiguration(&c), QZML_SUCCESS);
        c.consoleLevel = QZML_LOG_LEVEL_OFF;
        ASSERT_EQ(qzmlLogSetConfiguration(&c), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        for (unsigned i = 0; i < kGpus; ++i) {
            ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, i, &devices[i]), QZML_SUCCESS);
            ASSERT_EQ(qzmlDeviceInitGpu(devices[i], &gpus[i]), QZML_SUCCESS);
        }
    }
    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    std::vector<Readings> readAll() {
        std::vector<Readings> out;
        for (unsigned i = 0; i < kGpus; ++i) {
            Readings r;
            char name[96] = {};
            EXPECT_EQ(qzmlDeviceGetName(devices[i], name, sizeof name), QZML_SUCCESS) << i;
            r.name = name;
            EXPECT_EQ(qzmlGpuGetTemperature(gpus[i], &r.temperature), QZML_SUCCESS) << i;
            out.push_back(r);
        }
        return out;
    }

    // The messages of the "reinit device" lines captured (each token is
    // followed by one blank).
    static std::multiset<std::string> reinitLines(const qztest::LogCapture &log) {
        std::multiset<std::string> out;
        for (const auto &l : log.matching(" >> reinit device ")) out.insert(l.substr(l.find(" >> ") + 4));
        return out;
    }

    qzdemo::SimulatedNode node{kGpus};
    QzmlLibrary *library = nullptr;
    QzmlDevice *devices[kGpus] = {};
    QzmlGpu *gpus[kGpus] = {};
};

// Each GPU in turn, through the scenario of tests/support/reset_scenarios.h
// (every GPU answers every query as before), and around each reset what the
// node saw of it.
TEST_F(DeviceResetEndToEnd, EachGpuResetsAndEveryGpuAnswersAsBefore) {
    const qzreset::Calls calls = qzreset::linkedCalls();
    qzreset::ResetNode each(calls, kGpus);
    ASSERT_NO_FATAL_FAILURE(each.open());
    const auto before = readAll();
    for (unsigned i = 0; i < kGpus; ++i) {
        EXPECT_EQ(before[i].name, node.profile(i).name) << i;
        EXPECT_EQ(before[i].temperature, static_cast<unsigned>(node.profile(i).temperature)) << i;
    }

    qzreset::resetEachGpuInTurn(each, [&](unsigned target, const std::function<void()> &reset) {
        node.kernel().clearLog();
        qztest::LogCapture log(qzsdk::LOG_INFO);
        reset();

        // One reset frame, on the GPU's own node, as the library sends it.
        const auto resets = node.kernel().commands(kResetDevice);
        ASSERT_EQ(resets.size(), 1u);
        EXPECT_EQ(resets[0].node, target);
        EXPECT_EQ(resets[0].version(), 1u);
        EXPECT_EQ(resets[0].dataLength(), 16u);
        EXPECT_EQ(resets[0].sent.size(), 56u);
        EXPECT_EQ(qzsim::le::get32(resets[0].reply, 4), 0u);

        std::multiset<std::string> expected;
        for (unsigned other = 0; other < kGpus; ++other)
            if (other != target) expected.insert("reinit device  " + std::to_string(other) + " ");
        EXPECT_EQ(reinitLines(log), expected);
        EXPECT_EQ(node.kernel().openCount(), kGpus);

        EXPECT_EQ(readAll(), before);
    });
}

// A reset the driver fails is answered with its code; the other GPUs are
// opened again all the same.
TEST_F(DeviceResetEndToEnd, AFailedResetStillReopensTheOthers) {
    const auto before = readAll();
    node.kernel().gpu(2).nextCommandFaults[kResetDevice].push_back({});
    qztest::LogCapture log(qzsdk::LOG_INFO);
    EXPECT_EQ(qzmlDeviceReset(devices[2]), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(log.count("failed to reset device, access error is  1 "), 1u);
    EXPECT_EQ(reinitLines(log),
              (std::multiset<std::string>{"reinit device  0 ", "reinit device  1 ", "reinit device  3 "}));
    EXPECT_EQ(readAll(), before);
}

// A WB2 GPU whose driver speaks protocol 0 beside a JD1 GPU on protocol 1: the
// reset is the driver's 4-byte request when it lists interface 50, and is not
// supported (nothing sent) when it does not; the other GPU is opened again
// and answers as before either way.
TEST(DeviceResetProtocol0EndToEnd, ResetWhereTheDriverListsIt) {
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed);
        auto kernel = std::make_shared<qzsim::MiscNodeKernel>();
        qzsim::Node node;
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.gpu({.addr = "0000:5e:00.0", .family = 4, .misc = {1}});
        node.install(kernel);

        auto &wb2 = qzsim::protocol0(kernel->gpu(0));
        std::vector<std::pair<uint32_t, uint32_t>> offered = {{6, 0}, {8, 0}};
        if (listed) offered.push_back({50, 0});
        wb2.listInterfaces(offered);
        wb2.answer(qzsim::kP0ConfigCode, {.fill = [](qzsim::Bytes &rec) {
                       qzsim::le::put16(rec, 0, QZ_PCI_VENDOR_ID);
                       qzsim::le::put16(rec, 2, 0x0301);
                   }});
        wb2.answer(qzsim::kP0DescCode,
                   {.fill = qzsim::descriptionV0({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .cores = 48})});
        wb2.smc(8, 35, [](qzsim::Bytes &p) { qzsim::le::put32(p, 4, 1024); });  // efuse words, all zero

        auto &jd1Node = kernel->gpu(1);
        jd1Node.offer(8, 1, 2).handle(
            8, 2, qzsim::description({.node = 1, .sbdf = qzmp::makeSbdf(0, 0x5e, 0, 0), .uuidSeed = 0x40}));
        auto jd1 = std::make_shared<qzsim::GpuModel>();
        jd1->arch = qzsim::GpuModel::Jd1;
        jd1->temperature = {{1000, 63.0}};
        jd1->attach(jd1Node);

        QzmlLibrary *library = nullptr;
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        QzmlDevice *devices[2] = {};
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &devices[0]), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 1, &devices[1]), QZML_SUCCESS);
        QzmlGpu *gpu = nullptr;
        ASSERT_EQ(qzmlDeviceInitGpu(devices[1], &gpu), QZML_SUCCESS);
        unsigned temperature = 0;
        ASSERT_EQ(qzmlGpuGetTemperature(gpu, &temperature), QZML_SUCCESS);
        EXPECT_EQ(temperature, 63u);

        wb2.clearLog();
        {
            qztest::LogCapture log(qzsdk::LOG_INFO);
            EXPECT_EQ(qzmlDeviceReset(devices[0]), listed ? QZML_SUCCESS : QZML_ERROR_NOT_SUPPORTED);
            EXPECT_EQ(log.count(" >> reinit device  1 "), 1u);
            EXPECT_EQ(log.count(" >> reinit device "), 1u);
        }
        const auto resets = wb2.requests(qzsim::kP0ResetDeviceCode);
        ASSERT_EQ(resets.size(), listed ? 1u : 0u);
        if (listed) {
            EXPECT_EQ(resets[0].sent, qzsim::Bytes(4, 0));
        }
        EXPECT_EQ(wb2.deviceResets, listed ? 1u : 0u);

        temperature = 0;
        EXPECT_EQ(qzmlGpuGetTemperature(gpu, &temperature), QZML_SUCCESS);
        EXPECT_EQ(temperature, 63u);
        EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    }
}

}  // namespace
