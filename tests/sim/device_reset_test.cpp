// The device reset as the simulated misc node serves it: listed at version 1
// by the GPU model and answered from the command frame's bytes, on a
// protocol-0 driver as its own request code; logged and failed like every
// other request, and leaving every reading as it was.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/fault_plan.h"
#include "sim/misc/misc_model.h"
#include "sim/misc/misc_node.h"
#include "sim/p0/p0_node.h"

namespace {

using qzsim::Bytes;
namespace le = qzsim::le;

constexpr uint16_t kResetDevice = 50;
constexpr uint16_t kTemperature = 56;

// A command frame as a protocol-1 host sends it: header (major 1, minor 0,
// status 13, kind 2, length), element (interface, version, data length),
// zeroed data.
Bytes commandFrame(uint16_t intf, uint8_t version, uint32_t dataLength) {
    Bytes f(40 + dataLength, 0);
    le::put16(f, 0, 1);
    le::put32(f, 4, 13);
    le::put32(f, 8, 2);
    le::put32(f, 12, 16 + dataLength);
    le::put16(f, 24, intf);
    f[26] = version;
    le::put32(f, 28, dataLength);
    return f;
}

class DeviceReset : public ::testing::Test {
protected:
    DeviceReset() {
        model->temperature[3] = 47.25;
        model->attach(kernel.gpu(0));
        fd = kernel.open("/dev/qzgpu.0", O_RDWR);
    }
    ~DeviceReset() override { kernel.close(fd); }

    // The temperature frame of sensor 3 as the node answers it.
    Bytes temperature() {
        Bytes f = commandFrame(kTemperature, 1, 24);
        le::put32(f, 40, 3);
        EXPECT_EQ(kernel.ioctl(fd, qzsim::kFrameCode, f.data()), 0);
        return f;
    }

    qzsim::MiscNodeKernel kernel;
    std::shared_ptr<qzsim::GpuModel> model = std::make_shared<qzsim::GpuModel>();
    int fd = -1;
};

TEST_F(DeviceReset, ListedAtVersionOneAndAnsweredWithoutChangingAReading) {
    const auto &entries = kernel.gpu(0).entries;
    const auto e =
        std::find_if(entries.begin(), entries.end(), [](const qzsim::ListEntry &x) { return x.id == kResetDevice; });
    ASSERT_NE(e, entries.end());
    EXPECT_EQ(e->minVersion, 1u);
    EXPECT_EQ(e->maxVersion, 1u);

    const Bytes before = temperature();
    kernel.clearLog();
    const Bytes sent = commandFrame(kResetDevice, 1, 16);
    Bytes f = sent;
    ASSERT_EQ(kernel.ioctl(fd, qzsim::kFrameCode, f.data()), 0);
    EXPECT_EQ(le::get32(f, 4), 0u);  // driver status
    // Nothing but the status is written back.
    Bytes expected = sent;
    le::put32(expected, 4, 0);
    EXPECT_EQ(f, expected);
    EXPECT_EQ(model->deviceResets, 1u);

    const auto logged = kernel.commands(kResetDevice);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].sent, sent);
    EXPECT_EQ(logged[0].reply, f);
    EXPECT_EQ(logged[0].version(), 1u);
    EXPECT_EQ(logged[0].dataLength(), 16u);
    EXPECT_EQ(qzsim::callName(logged[0]), "qzgpu.0 cmd 50.1");

    EXPECT_EQ(temperature(), before);
}

// A reset the node refuses or fails: how the ioctl returns, the status left in
// the frame, and whether the driver carried the reset out; the request is
// logged in every case.
TEST_F(DeviceReset, RefusedOrFailedLikeAnyOtherCommand) {
    struct Case {
        const char *name;
        uint8_t version;
        uint32_t dataLength;
        std::function<void(qzsim::MiscGpu &, qzsim::FaultPlan &)> arm;
        int ret;
        int err;
        uint32_t status;
        uint32_t resets;
    };
    const auto none = [](qzsim::MiscGpu &, qzsim::FaultPlan &) {};
    // clang-format off
    const Case cases[] = {
        {"data of another length", 1, 12, none, 0, 0, 1, 0},
        {"a version not listed", 2, 16, none, 0, 0, 2, 0},
        {"every reset fails", 1, 16,
         [](qzsim::MiscGpu &g, qzsim::FaultPlan &) { g.commandFaults[kResetDevice] = qzsim::Fault{}; },
         -1, EIO, 13, 0},
        {"the next reset reports a status", 1, 16,
         [](qzsim::MiscGpu &g, qzsim::FaultPlan &) {
             g.nextCommandFaults[kResetDevice].push_back({.ret = 0, .status = 9});
         },
         0, 0, 9, 1},
        {"planned errno", 1, 16,
         [](qzsim::MiscGpu &, qzsim::FaultPlan &p) {
             p.arm("qzgpu.0 cmd 50.1", 0, {.kind = qzsim::FaultKind::Errno, .err = EBUSY});
         },
         -1, EBUSY, 13, 0},
        {"planned untouched frame", 1, 16,
         [](qzsim::MiscGpu &, qzsim::FaultPlan &p) { p.arm("qzgpu.0 cmd 50.1", 0, {.kind = qzsim::FaultKind::Untouched}); },
         0, 0, 13, 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &g = kernel.gpu(0);
        g.commandFaults.clear();
        g.nextCommandFaults.clear();
        kernel.plan = std::make_shared<qzsim::FaultPlan>();
        c.arm(g, *kernel.plan);
        model->deviceResets = 0;
        kernel.clearLog();

        Bytes f = commandFrame(kResetDevice, c.version, c.dataLength);
        errno = 0;
        EXPECT_EQ(kernel.ioctl(fd, qzsim::kFrameCode, f.data()), c.ret);
        if (c.ret != 0) {
            EXPECT_EQ(errno, c.err);
        }
        EXPECT_EQ(le::get32(f, 4), c.status);
        EXPECT_EQ(model->deviceResets, c.resets);
        EXPECT_EQ(kernel.commands(kResetDevice).size(), 1u);
    }
}

// On a protocol-0 driver the reset is the 4-byte write request 0x40044DEA,
// which the driver answers itself; its scripted answers and the node's fault
// plan go before that.
TEST(Protocol0DeviceReset, ServedByTheDriverAndFailedByItsScriptOrThePlan) {
    qzsim::MiscNodeKernel kernel;
    auto &p0 = qzsim::protocol0(kernel.gpu(1));
    const int fd = kernel.open("/dev/qzgpu.1", O_RDWR);
    ASSERT_GE(fd, 0);
    auto reset = [&] {
        Bytes record(4, 0);
        errno = 0;
        return kernel.ioctl(fd, qzsim::kP0ResetDeviceCode, record.data());
    };

    EXPECT_EQ(reset(), 0);
    EXPECT_EQ(p0.deviceResets, 1u);
    const auto logged = p0.requests(qzsim::kP0ResetDeviceCode);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].sent, Bytes(4, 0));
    EXPECT_EQ(logged[0].reply, Bytes(4, 0));
    EXPECT_EQ(qzsim::callName(kernel.requests().back()), "qzgpu.1 req 0x40044DEA");

    p0.next(qzsim::kP0ResetDeviceCode, {.ret = -1, .err = EIO});
    EXPECT_EQ(reset(), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(p0.deviceResets, 1u);

    kernel.plan = std::make_shared<qzsim::FaultPlan>();
    kernel.plan->arm("qzgpu.1 req 0x40044DEA", 0, {.kind = qzsim::FaultKind::Errno, .err = EBUSY});
    EXPECT_EQ(reset(), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(p0.deviceResets, 1u);
    EXPECT_EQ(kernel.plan->applied(), 1u);

    EXPECT_EQ(reset(), 0);
    EXPECT_EQ(p0.deviceResets, 2u);
    EXPECT_EQ(p0.requests(qzsim::kP0ResetDeviceCode).size(), 4u);
    EXPECT_EQ(kernel.close(fd), 0);
}

}  // namespace
