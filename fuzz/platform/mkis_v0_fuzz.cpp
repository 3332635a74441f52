// Protocol-0 replies: the paged interface list, every command of the protocol-0
// accessor, and the controller mailbox with the driver's shared memory behind
// the board queries, with the driver's and the controller's answers taken from
// the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz/platform/fuzzed_kernel.h"
#include "fuzz/platform/misc_calls.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"

using namespace qzmp::linux_;

namespace {

void callBoardQuery(MiscKernelAccessorV0 &acc, unsigned which) {
    const int fd = acc.getFd();
    switch (which) {
    case 0: (void)acc.getBoardCapInfoV1(); break;
    case 1: (void)acc.queryBoardCfgMemorySpecV2(); break;
    case 2: (void)acc.queryBoardCfgGpuSpecV2(); break;
    case 3: (void)acc.queryBoardCfgDisplayInterfacesV2(); break;
    case 4: (void)acc.queryDdrSpecV0(fd); break;
    case 5: (void)acc.queryGpuSpecV0(fd); break;
    case 6: (void)acc.queryDisplayInterfaceSpecV0(fd); break;
    case 7: (void)acc.queryDdrSpecV1(); break;
    case 8: (void)acc.queryGpuSpecV1(); break;
    default: (void)acc.queryMemEdcV0(); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::logEverything();
    qzfuzz::Bytes in(data, size);
    const uint8_t mode = in.u8();
    const uint32_t arch = in.u8() % 6;
    auto kernel = std::make_shared<qzfuzz::FuzzedKernel>(in);
    qzfuzz::KernelScope scope(kernel);
    MiscKernelAccessorV0 acc(kernel->open("/dev/qzgpu.0", 0), kernel);
    acc.setDevArch(arch);

    switch (mode % 3) {
    case 0: qzfuzz::callMiscInterface(acc, in.u8() % qzfuzz::kMiscInterfaces, in); break;
    case 1: {
        qzmp::MkisProbe probe;
        probe.intfCount = in.u8();
        (void)acc.mkisList(probe);
        break;
    }
    default: callBoardQuery(acc, in.u8() % 10); break;
    }
    if (kernel->mappings() != 0) {
        std::fprintf(stderr, "%zu mappings left behind\n", kernel->mappings());
        std::abort();
    }
    return 0;
}
