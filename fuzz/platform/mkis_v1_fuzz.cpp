// Protocol-1 replies: the interface list and every command of the protocol-1
// accessor, and the negotiation of the misc node's provider (probe, protocol
// choice, list), with the driver's answers taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz/platform/fuzzed_kernel.h"
#include "fuzz/platform/misc_calls.h"
#include "platform/cml/linux/ap/misc/misc_mkis_provider.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"

using namespace qzmp::linux_;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::logEverything();
    qzfuzz::Bytes in(data, size);
    const uint8_t mode = in.u8();
    const uint32_t arch = in.u8() % 6;
    auto kernel = std::make_shared<qzfuzz::FuzzedKernel>(in);
    qzfuzz::KernelScope scope(kernel);

    switch (mode % 3) {
    case 0: {  // one command
        const unsigned which = in.u8() % qzfuzz::kMiscInterfaces;
        MiscKernelAccessorV1 acc(kernel->open("/dev/qzgpu.0", 0), kernel);
        acc.setDevArch(arch);
        qzfuzz::callMiscInterface(acc, which, in);
        break;
    }
    case 1: {  // scan and list
        MiscKernelAccessorV1 acc(kernel->open("/dev/qzgpu.0", 0), kernel);
        (void)acc.mkisList(qzmp::MkisProbe{});
        break;
    }
    default: {  // negotiation, then one command through whichever accessor it chose
        MiscMkisProvider provider("qzgpu.0");
        if (provider.init().state != qzmp::MKIS_OK) break;
        (void)provider.postInit();
        provider.setAccessorParam(arch);
        if (auto *acc = provider.accessor()) qzfuzz::callMiscInterface(*acc, in.u8() % qzfuzz::kMiscInterfaces, in);
        break;
    }
    }
    if (kernel->mappings() != 0) {
        std::fprintf(stderr, "%zu mappings left behind\n", kernel->mappings());
        std::abort();
    }
    return 0;
}
