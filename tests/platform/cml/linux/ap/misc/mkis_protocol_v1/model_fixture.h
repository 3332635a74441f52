// A protocol-1 accessor on a simulated misc node whose GPU answers from a
// per-GPU model.
#pragma once

#include <memory>

#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "sim/misc/misc_model.h"
#include "tests/support/misc_fixture.h"

namespace proto1test {

class ModelFixture : public mkistest::MiscFixture {
protected:
    ModelFixture() { model->attach(kernel->gpu(0)); }

    // An accessor on GPU 0 that sees the chip family `arch`.
    std::unique_ptr<qzmp::linux_::MiscKernelAccessorV1> open(uint32_t arch) {
        const int fd = kernel->open("/dev/qzgpu.0", 0);
        EXPECT_GE(fd, 0);
        auto acc = std::make_unique<qzmp::linux_::MiscKernelAccessorV1>(fd, kernel);
        acc->setDevArch(arch);
        kernel->clearLog();
        return acc;
    }

    std::shared_ptr<qzsim::GpuModel> model = std::make_shared<qzsim::GpuModel>();
};

}  // namespace proto1test
