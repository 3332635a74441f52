// A protocol-0 accessor on the simulated misc node of GPU 0, with a private
// /proc/1 for the container test, and helpers to script the driver's records.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "sim/p0/p0_node.h"
#include "tests/support/log_capture.h"

namespace p0qtest {

using qzsim::Bytes;
using qzsim::le::get16;
using qzsim::le::get32;
using qzsim::le::get64;
using qzsim::le::put16;
using qzsim::le::put32;
using qzsim::le::put64;

class QueryFixture : public ::testing::Test {
protected:
    QueryFixture() : node(qzsim::Node::Empty, false), p0(qzsim::protocol0(kernel->gpu(0))) {
        node.view()->mapRoot("/proc/1");
        node.dir("/proc/1");
        node.install(kernel);
    }

    // An accessor on GPU 0 of chip family `arch`.
    std::unique_ptr<qzmp::linux_::MiscKernelAccessorV0> open(uint32_t arch = 0) {
        const int fd = kernel->open("/dev/qzgpu.0", 0);
        EXPECT_GE(fd, 0);
        auto acc = std::make_unique<qzmp::linux_::MiscKernelAccessorV0>(fd, kernel);
        acc->setDevArch(arch);
        return acc;
    }

    // Every request of `code` is answered by `fill` on its record.
    void reply(uint32_t code, std::function<void(Bytes &)> fill) {
        qzsim::P0Answer a;
        a.fill = std::move(fill);
        p0.answer(code, std::move(a));
    }
    // Every request of `code` fails with -1 and EIO.
    void fail(uint32_t code) {
        qzsim::P0Answer a;
        a.ret = -1;
        a.err = EIO;
        p0.answer(code, std::move(a));
    }
    // The records of `code` as they were sent.
    std::vector<Bytes> sent(uint32_t code) const {
        std::vector<Bytes> out;
        for (const auto &r : p0.requests(code)) out.push_back(r.sent);
        return out;
    }

    void inContainer(bool yes) {
        node.file("/proc/1/cgroup", yes ? "0::/system.slice/docker-4f2a.scope\n" : "0::/init.scope\n");
    }

    // Errors only, in the short form "E function >> message".
    std::vector<std::string> errors() { return log.take('E'); }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    qzsim::P0Driver &p0;
    qztest::LogCapture log{qzsdk::LOG_DEBUG};
};

}  // namespace p0qtest
