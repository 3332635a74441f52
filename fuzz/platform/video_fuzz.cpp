// Video-engine replies of the render node, with the driver's answers taken from
// the input: the render context as the access point opens it (probe, interface
// list, the engine's core table) and then the video queries through the
// interfaces it negotiated; or the render accessor alone, its interface list
// and core table, then any query in any of its versions, the session of a
// metrics query from the input.  A GPU (vGPU id 0) or a virtual GPU's node.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz/platform/fuzzed_kernel.h"
#include "platform/cml/linux/ap/kernel_context.h"
#include "platform/cml/linux/ap/render/render_kernel_accessor.h"
#include "platform/cml/linux/ap/render/render_mkis_provider.h"

using namespace qzmp;
using namespace qzmp::linux_;

namespace {

// Queries made on one input at most, so an input's time stays bounded.
constexpr unsigned kMaxQueries = 8;

QueryVpuSsMetricsParam session(qzfuzz::Bytes &in) {
    QueryVpuSsMetricsParam p;
    p.coreIndex = in.u8();
    p.instanceIndex = in.u8();
    return p;
}

template <RenderMkisIntfName Id, typename... Param>
void callIntf(const RenderContext &ctx, Param &&...param) {
    const auto handle = ctx.getIntf<Id>();
    if (handle.state == MKIS_OK && handle.value.callable())
        (void)handle.value.callable()(std::forward<Param>(param)...);
}

void queryContext(const RenderContext &ctx, qzfuzz::Bytes &in) {
    switch (in.u8() % 5) {
    case 0: callIntf<GetVpuUtil>(ctx); break;
    case 1: callIntf<GetVpuSsMetrics>(ctx, session(in)); break;
    case 2: callIntf<GetVpuSsStates>(ctx); break;
    case 3: callIntf<GetVpuClock>(ctx); break;
    default: callIntf<GetVpuSpec>(ctx); break;
    }
}

void queryAccessor(RenderKernelAccessor &acc, qzfuzz::Bytes &in) {
    switch (in.u8() % 16) {
    case 0: (void)acc.getVpuUtilV0(); break;
    case 1: (void)acc.getVpuUtilV1(); break;
    case 2: (void)acc.getVpuUtilV2(); break;
    case 3: (void)acc.getVpuClockV0(); break;
    case 4: (void)acc.getVpuClockV1(); break;
    case 5: (void)acc.getVpuClockV2(); break;
    case 6: (void)acc.getVpuSsMetricsV0(session(in)); break;
    case 7: (void)acc.getVpuSsMetricsV1(session(in)); break;
    case 8: (void)acc.getVpuSsMetricsV2(session(in)); break;
    case 9: (void)acc.getVpuSsStatesV0(); break;
    case 10: (void)acc.getVpuSsStatesV1(); break;
    case 11: (void)acc.getVpuSsStatesV2(); break;
    case 12: (void)acc.getVpuSsStatesV3(); break;
    case 13: (void)acc.getVpuSpecV0(); break;
    case 14: (void)acc.getVpuSpecV1(); break;
    default: (void)acc.getVpuSpecV2(); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::logEverything();
    qzfuzz::Bytes in(data, size);
    const uint8_t mode = in.u8();
    const uint32_t arch = in.u8() % 6;
    const uint32_t vgpuId = in.u8() % 4;
    auto kernel = std::make_shared<qzfuzz::FuzzedKernel>(in);
    {
        qzfuzz::KernelScope scope(kernel);
        if (mode % 2 == 0) {
            const auto ctx = makeRenderContext(std::make_shared<RenderMkisProvider>("renderD128", arch, vgpuId));
            // The access point queries only a context whose opening succeeded.
            if (ctx->init().state == MKIS_OK && ctx->postInit().state == MKIS_OK)
                for (unsigned n = 0; n < kMaxQueries && !in.empty(); ++n) queryContext(*ctx, in);
        } else {
            RenderKernelAccessor acc(kernel->open("/dev/dri/renderD128", O_RDWR), vgpuId, arch, kernel);
            MkisProbe probe;
            probe.intfCount = in.u8();
            (void)acc.mkisList(probe);  // a list's entry 0 gives the core table's version
            if (acc.postInit().state == QZMP_OK)
                for (unsigned n = 0; n < kMaxQueries && !in.empty(); ++n) queryAccessor(acc, in);
        }
    }
    if (kernel->mappings() != 0) {
        std::fprintf(stderr, "%zu mappings left behind\n", kernel->mappings());
        std::abort();
    }
    return 0;
}
