// A simulated host with misc nodes behind the kernel I/O and a private
// /proc/1, so that nothing reads this machine's files.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace mkistest {

class MiscFixture : public ::testing::Test {
protected:
    MiscFixture() : node(qzsim::Node::Empty, false) {
        node.view()->mapRoot("/proc/1");
        node.dir("/proc/1");
        node.install(kernel);
    }

    // A protocol-1 GPU on /dev/qzgpu.<n> that lists `QueryClock` 1 and
    // answers its frames with 1.5 GHz plus the domain.
    qzsim::MiscGpu &clockGpu(unsigned n = 0) {
        auto &g = kernel->gpu(n);
        g.offer(51, 1, 1).handle(51, 1, [](qzsim::Bytes &d) {
            qzsim::le::put64(d, 4, 1500000000ull + qzsim::le::get32(d, 0));
            return 0u;
        });
        return g;
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    qztest::DebugLogCapture log;
};

}  // namespace mkistest
