// A protocol-0 accessor on the simulated misc node of GPU 0.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "sim/p0/p0_node.h"
#include "tests/support/log_capture.h"

namespace p0test {

class P0Fixture : public ::testing::Test {
protected:
    P0Fixture() : p0(qzsim::protocol0(kernel->gpu(0))) { node.install(kernel); }

    std::unique_ptr<qzmp::linux_::MiscKernelAccessorV0> open(uint32_t arch = 0) {
        const int fd = kernel->open("/dev/qzgpu.0", 0);
        EXPECT_GE(fd, 0);
        auto acc = std::make_unique<qzmp::linux_::MiscKernelAccessorV0>(fd, kernel);
        acc->setDevArch(arch);
        return acc;
    }

    // Errors only, in the short form "E function >> message".
    std::vector<std::string> errors() { return log.take('E'); }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    qzsim::P0Driver &p0;
    qztest::LogCapture log{qzsdk::LOG_DEBUG};
};

}  // namespace p0test
