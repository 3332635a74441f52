// The protocol-0 misc kernel accessor, as far as the kernel interface service
// relies on it: its set-up, the board-configuration marker and one version map
// per interface.  Its requests are not built yet: every operation answers "not
// supported" (the interface list included), and the link interfaces 17 to 24
// know version 0 without an implementation.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/src/cml/common/mkis/misc_mkis_intf.h"
#include "platform/src/cml/linux/host.h"

namespace qzmp::linux_ {

class MiscKernelAccessorV0 final : public MiscKernelAccessorBase {
public:
    explicit MiscKernelAccessorV0(int fd, std::shared_ptr<KernelIo> io = nullptr);
    ~MiscKernelAccessorV0() override = default;

    // Sets the board-configuration flag when the driver lists interface 25.
    Sv<int> postInit(MiscMkisProvider &provider) override;
    void setDevArch(uint32_t arch) override { devArch = arch; }
    uint32_t getDevArch() const override { return devArch; }
    Sv<MiscIntfList> mkisList(const MkisProbe &probe) override;

#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) NAME##Map OP() override;
#include "platform/src/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

    bool boardConfig() const { return useKernelBoardCfg; }
    int getFd() const { return miscFd_; }

private:
    int miscFd_;
    uint32_t devArch = 0;
    bool useKernelBoardCfg = false;
    std::shared_ptr<KernelIo> io_;
};

}  // namespace qzmp::linux_
