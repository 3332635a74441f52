// The protocol-0 misc kernel accessor: one fixed-size request record per ioctl
// of the misc node, a paged interface list, and the controller mailbox for the
// queries the board's controller answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cml/common/mkis/misc_mkis_intf.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/mkis_v0_records.h"
#include "platform/cml/linux/host.h"

namespace qzmp::linux_ {

// Lower-case hexadecimal digits of `v`, no prefix, no leading zeros.
std::string toHexString(uint64_t v);

// A driver shared buffer: its driver address and length.
struct MemoryAddressV0 {
    uint64_t address = 0;
    uint64_t length = 0;
};

// The board capability block the controller writes into shared memory.
struct BoardCapInfoV1 : MkiBytes<616> {};

// The controller's memory codes: size in MiB of a memory size index, data rate
// (millions of transfers per second) of a DDR frequency type; 0 when unknown.
// The protocol's own tables, apart from the maps of the same names in
// constants.h.
namespace mkis_v0 {
uint32_t memSizeIdxToMiB(uint8_t index);
uint32_t ddrFreqTypeToMegaTransfers(uint8_t type);
}  // namespace mkis_v0

class MiscKernelAccessorV0 final : public MiscKernelAccessorBase {
public:
    // `io` is the kernel I/O that opened `fd`; null takes the current one.
    explicit MiscKernelAccessorV0(int fd, std::shared_ptr<KernelIo> io = nullptr);
    ~MiscKernelAccessorV0() override = default;

    // Sets the board-configuration flag when the driver lists interface 25.
    Sv<int> postInit(MiscMkisProvider &provider) override;
    void setDevArch(uint32_t arch) override { devArch = arch; }
    uint32_t getDevArch() const override { return devArch; }
    // The driver's list, fetched in pages of 20, plus the controller-served ids.
    Sv<MiscIntfList> mkisList(const MkisProbe &probe) override;
    // Adds each controller-served interface the list lacks, at version (0, 0).
    void addDefaultSmcMkisList(MiscIntfList &list) const;

#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    NAME##Map OP() override; \
    qzsdk::VersionTable<NAME##Sig> OP##Shared() override;
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

    // The transport of every request record: 0 when the driver accepted it,
    // 1 when the descriptor is invalid or the ioctl failed (logged).
    template <typename R>
    int access(R &req) {
        return access(R::kName, R::kCode, req.data());
    }
    // One mailbox command with its payload record, retried while the mailbox is
    // busy: 0 when the controller answered, 1 otherwise (logged).  The payload
    // holds the message payload as it stood after the last call.
    template <typename C>
    int cmd(C &c, int fd) {
        return cmd(C::kName, C::kId, C::kWords, c.payload.data(), fd);
    }

    // The do-functions, one per version of each interface.
#define MKIS_V0_VERSION(ID, VER, DOFN) MiscIntfSig<ID>::type DOFN;
#define MKIS_V0_NO_IMPL(VER)
#define MKIS_V0_MAP(OP, ID, VERSIONS) VERSIONS
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/mkis_v0_version_maps.def"
#undef MKIS_V0_MAP
#undef MKIS_V0_NO_IMPL
#undef MKIS_V0_VERSION

    // Driver shared memory (MkiAllocMemV0 / MkiFreeMemV0).
    Sv<MemoryAddressV0> allocMemV0(uint32_t length);
    Sv<MemoryAddressV0> freeMemV0(const MemoryAddressV0 &mem);
    // The board capability block through shared memory; state 0 comes with a block.
    Sv<std::shared_ptr<BoardCapInfoV1>> getBoardCapInfoV1();
    // The three sources of the board's memory, GPU and display facts: the kernel's board
    // configuration, the controller's device information, the capability block.
    Sv<MemorySpec> queryBoardCfgMemorySpecV2();
    Sv<GpuSpec> queryBoardCfgGpuSpecV2();
    Sv<DispInterfaceInfoList> queryBoardCfgDisplayInterfacesV2();
    Sv<MemorySpec> queryDdrSpecV0(int fd);
    Sv<GpuSpec> queryGpuSpecV0(int fd);
    Sv<DispInterfaceInfoList> queryDisplayInterfaceSpecV0(int fd);
    Sv<MemorySpec> queryDdrSpecV1();
    Sv<GpuSpec> queryGpuSpecV1();
    // The memory EDC table through shared memory.
    Sv<MemoryEdc> queryMemEdcV0();

    bool boardConfig() const { return useKernelBoardCfg; }
    int getFd() const { return miscFd_; }
    KernelIo &kernelIo() const { return *io_; }

private:
    int access(const char *name, unsigned long code, void *record);
    int cmd(const char *name, uint8_t id, uint8_t words, uint8_t *payload, int fd);

    bool useKernelBoardCfg = false;
    int32_t miscFd_;
    uint32_t devArch = 0;
    std::shared_ptr<KernelIo> io_;
};

}  // namespace qzmp::linux_
