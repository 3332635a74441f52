// The kernel interface provider of one GPU's misc node /dev/qzgpu.N: opens the
// node, probes and negotiates the protocol, creates the matching accessor and
// loads the driver's interface list; then hands out interface handles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cml/common/mkis/misc_mkis_intf.h"
#include "platform/cml/common/mkis/mkis_provider.h"
#include "platform/cml/linux/host.h"

namespace qzmp::linux_ {

// Probe requests on the misc node.
inline constexpr unsigned long kMkisProbeV1Ioctl = 0xC00C4DAEul;  // 12 bytes
inline constexpr unsigned long kMkisProbeV0Ioctl = 0xC0104DB0ul;  // 16 bytes

class MiscMkisProvider final : public MkisProvider<MiscMkisProvider, MiscMkisIntfName> {
public:
    // Negotiated handles are kept until the list is loaded again (init).
    static constexpr bool kKeepsHandles = true;

    explicit MiscMkisProvider(std::string nodeName);
    ~MiscMkisProvider() override;

    MkisSv<int> init() override;
    MkisSv<int> postInit() override;
    MkisSv<uint16_t> getMajorVersion() const override { return MkisSv<uint16_t>(MKIS_OK, remoteMajor_); }
    MkisSv<uint16_t> getMinorVersion() const override { return MkisSv<uint16_t>(MKIS_OK, remoteMinor_); }
    MkisSv<MiscIntfList> mkisListDefault() const override;

    // The device architecture, kept by the accessor; nothing without one.
    void setAccessorParam(uint32_t arch);
    uint32_t getAccessorParam() const;

    MkisSv<MkisProbe> getMkisProbe();
    MkisSv<MkisProbe> getMkisProbeV1();
    MkisSv<MkisProbe> getMkisProbeV0();

    MiscKernelAccessorBase *accessor() const { return accessor_.get(); }
    int fd() const { return fd_; }
    const std::string &nodeName() const { return nodeName_; }

private:
    uint16_t remoteMajor_ = 0;
    uint16_t remoteMinor_ = 0;
    std::string nodeName_;
    int fd_ = -1;
    std::unique_ptr<MiscKernelAccessorBase> accessor_;
    std::shared_ptr<KernelIo> io_;  // the kernel I/O that opened fd_
};

// Stores the device architecture in the provider's accessor.
void setMiscProviderDevArch(const std::shared_ptr<MiscMkisProvider> &provider, uint32_t arch);

}  // namespace qzmp::linux_
