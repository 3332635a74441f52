// The kernel interface provider of one GPU's DRM render node
// /dev/dri/renderDN: opens the node, probes the driver's render protocol,
// creates the render kernel accessor and loads the driver's list of render
// interfaces; then hands out the handles of the video-engine interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cml/common/mkis/mkis_provider.h"
#include "platform/cml/linux/ap/render/render_kernel_accessor.h"
#include "platform/cml/linux/ap/render/render_mkis_intf.h"
#include "platform/cml/linux/host.h"

namespace qzmp::linux_ {

// The render probe request (16 bytes).
inline constexpr unsigned long kRenderProbeIoctl = 0xC010648Bul;

class RenderMkisProvider final : public MkisProvider<RenderMkisProvider, RenderMkisIntfName> {
public:
    // Negotiated handles are kept until the list is loaded again (init).
    static constexpr bool kKeepsHandles = true;

    RenderMkisProvider(std::string nodeName, uint32_t arch, uint32_t vgpuId);
    ~RenderMkisProvider() override;

    MkisSv<int> init() override;
    MkisSv<int> postInit() override;
    MkisSv<uint16_t> getMajorVersion() const override { return MkisSv<uint16_t>(MKIS_OK, remoteMajor_); }
    MkisSv<uint16_t> getMinorVersion() const override { return MkisSv<uint16_t>(MKIS_OK, remoteMinor_); }
    MkisSv<RenderIntfList> mkisListDefault() const override;

    MkisSv<MkisProbe> getMkisProbe();
    MkisSv<MkisProbe> getMkisProbeV0();
    // The render node has no protocol-1 probe: always state 1.
    MkisSv<MkisProbe> getMkisProbeV1();

    // The chip family kept by the accessor; nothing without one.
    void setAccessorParam(uint32_t arch);
    uint32_t getAccessorParam() const;

    RenderKernelAccessor *accessor() const { return accessor_.get(); }
    int fd() const { return fd_; }
    const std::string &nodeName() const { return nodeName_; }
    uint32_t vgpuId() const { return vgpuId_; }
    uint32_t arch() const { return arch_; }

private:
    uint16_t remoteMajor_ = 0;
    uint16_t remoteMinor_ = 0;
    int fd_ = -1;
    uint32_t vgpuId_;
    uint32_t arch_;
    std::string nodeName_;
    std::unique_ptr<RenderKernelAccessor> accessor_;
    std::shared_ptr<KernelIo> io_;  // the kernel I/O that opened fd_
};

}  // namespace qzmp::linux_
