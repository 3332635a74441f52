// The controller mailbox: one 264-byte message per command through the misc
// node, retried while the mailbox is busy; the queries the controller answers
// through it, some through driver shared memory or the kernel's board
// configuration.
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "platform/cml/common/mkis/reply_decoders.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

namespace {

constexpr size_t kSmcPayload = 8;
constexpr int kSmcAttempts = 10;
constexpr long kSmcBusySleepNs = 100000000;

// Results 2 and 3 ask for another attempt; 0, -1 and other values end the retries at once.
bool smcBusy(int ret) { return ret == 2 || ret == 3; }

// MemoryAddressV0: driver address u64 @0, length u64 @8.
constexpr size_t kMemAddress = 0;
constexpr size_t kMemLength = 8;

// Has to equal the size of BoardCapInfoV1, because this many bytes are copied into one.
constexpr uint32_t kBoardCapBytes = 616;
constexpr uint32_t kEdcTableBytes = 288;
constexpr size_t kSmcEdcEntries = 24;
constexpr size_t kSmcEdcEntryBytes = 12;
static_assert(kSmcEdcEntries * kSmcEdcEntryBytes == kEdcTableBytes);

// The 64-bit type widens the products: a 16-bit reading of 5000 gives 5000000000 Hz, which 32 bits
// could not hold.
constexpr uint64_t kMHz = 1000000;
constexpr uint64_t kMiB = 1048576;

constexpr uint32_t kArchLorm = 1;
constexpr uint32_t kArchWb1 = 2;
constexpr uint32_t kArchWb2 = 3;

// One display source: the byte of each of the five slots and the offset of the
// three u16 values of slots 1 to 4.
struct DisplaySlots {
    // A zero in a slot's byte means that the slot is empty. The offsets in `values` point to the
    // active width, followed by the active height at +2 and the maximum pixel clock at +4.
    size_t slotByte[5];
    size_t values[4];
};
constexpr DisplaySlots kBoardCfgSlots{{66, 67, 68, 69, 70}, {72, 78, 84, 90}};
constexpr DisplaySlots kDeviceInfoSlots{{64, 67, 70, 73, 76}, {78, 84, 90, 96}};

// Slots 1 to 4 give their own type and values; slot 5 is type 3 with the values
// of slot 3.
template <size_t N>
DispInterfaceInfoList displayList(const MkiBytes<N> &rec, const DisplaySlots &slots) {
    DispInterfaceInfoList list;
    for (size_t i = 0; i < 5; ++i) {
        const uint8_t slot = rec.u8(slots.slotByte[i]);
        // Empty slots are left out, so the list holds zero to five entries and a position in it
        // does not tell the slot number.
        if (slot == 0) continue;
        // In the board configuration, i = 1 reads its values at 78, 80 and 82, while i = 4 has
        // none of its own and reads those of i = 2, from 84.
        const size_t at = slots.values[i < 4 ? i : 2];
        DispInterfaceInfo d;
        // Slot bytes count from 1 and types from 0, so byte 1 becomes type 0. The subtraction
        // cannot wrap, since zero was skipped above.
        d.type = Sv<DispIntfType>(QZMP_OK, static_cast<DispIntfType>(i < 4 ? slot - 1u : 3u));
        d.hActive = Sv<uint32_t>(QZMP_OK, rec.u16(at));
        d.vActive = Sv<uint32_t>(QZMP_OK, rec.u16(at + 2));
        d.maxPixelClock = Sv<uint32_t>(QZMP_OK, rec.u16(at + 4));
        list.push_back(std::move(d));
    }
    return list;
}

// A driver shared buffer mapped into the process: unmapped and given back to
// the driver when the query that mapped it ends, a throw included.
class SmcSharedMapping {
public:
    // Takes over a mapping that already succeeded, along with the driver buffer behind it.
    // `length` must be the length given to mmap, and `owner` must outlive this object.
    SmcSharedMapping(MiscKernelAccessorV0 &owner, const MemoryAddressV0 &mem, void *map, size_t length)
        : owner_(owner), mem_(mem), map_(map), length_(length) {}
    ~SmcSharedMapping() {
        // Unmapped first, so that the process no longer maps the buffer when the driver takes it
        // back.
        owner_.kernelIo().munmap(map_, length_);
        // A destructor is noexcept by default, so an exception leaving it would end the process.
        try {
            owner_.freeMemV0(mem_);
        } catch (...) {
            // Only its log line can fail once the driver has the request.
        }
    }
    // A copy would unmap the same range and free the same buffer a second time.
    SmcSharedMapping(const SmcSharedMapping &) = delete;
    SmcSharedMapping &operator=(const SmcSharedMapping &) = delete;

    void *get() const { return map_; }

private:
    MiscKernelAccessorV0 &owner_;
    MemoryAddressV0 mem_;
    void *map_;
    size_t length_;
};

}  // namespace

// The table is built on the first call from the shared .def file, whose rate rows expand to
// nothing here. An index without a row gives 0, which the memory queries turn into a failure.
uint32_t mkis_v0::memSizeIdxToMiB(uint8_t index) {
    static const std::map<uint8_t, uint32_t> table = {
#define MKIS_V0_MEM_SIZE(INDEX, MIB) {INDEX, MIB},
#define MKIS_V0_DDR_RATE(TYPE, RATE)
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/mkis_v0_memory_codes.def"
#undef MKIS_V0_DDR_RATE
#undef MKIS_V0_MEM_SIZE
    };
    const auto it = table.find(index);
    return it == table.end() ? 0 : it->second;
}

// Uses the other half of the same .def file, with the size rows expanding to nothing.
uint32_t mkis_v0::ddrFreqTypeToMegaTransfers(uint8_t type) {
    static const std::map<uint8_t, uint32_t> table = {
#define MKIS_V0_MEM_SIZE(INDEX, MIB)
#define MKIS_V0_DDR_RATE(TYPE, RATE) {TYPE, RATE},
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/mkis_v0_memory_codes.def"
#undef MKIS_V0_DDR_RATE
#undef MKIS_V0_MEM_SIZE
    };
    const auto it = table.find(type);
    return it == table.end() ? 0 : it->second;
}

// Copies the payload behind an 8-byte header, sends the message and copies the payload part back.
// `payload` must hold words * 4 bytes, and these must fit in the message after the header. Retries
// send the same buffer again without rebuilding it. A mailbox that stays busy costs ten waits of
// 100 ms, about a second, before the call fails.
int MiscKernelAccessorV0::cmd(const char *name, uint8_t id, uint8_t words, uint8_t *payload, int fd) {
    if (fd < 0) {
        QZ_LOGE << "cmd<" << name << "> fd is invalid !";
        return 1;
    }
    const size_t bytes = static_cast<size_t>(words) * 4;
    // Zeroed, so that the bytes behind a short payload do not carry stack contents to the driver.
    uint8_t msg[kSmcMessageBytes] = {};
    putU64(msg, 0, smcMessageHeader(id, words));
    std::memcpy(msg + kSmcPayload, payload, bytes);
    int ret = 0;
    for (int attempt = 0; attempt < kSmcAttempts; ++attempt) {
        ret = io_->ioctl(fd, kSmcMailboxIoctl, msg);
        if (!smcBusy(ret)) break;
        // Busy: wait 100 ms, the whole of it even when a signal cuts in.
        timespec req{0, kSmcBusySleepNs};
        timespec rem{};
        while (io_->nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
    }
    // Comes before the result is checked, so a failed command overwrites the caller's payload too.
    std::memcpy(payload, msg + kSmcPayload, bytes);
    if (ret != 0) {
        const int err = errno;
        QZ_LOGE << "cmd<" << name << "> ioctl return error = " << static_cast<int32_t>(ret)
                << ", errno = " << static_cast<int32_t>(err) << ", cmd:0x" << toHexString(kSmcMailboxIoctl);
        return 1;
    }
    return 0;
}

// The driver answers in the request record itself. The length it returns may differ from the one
// asked for, so callers compare it with what they need before mapping.
Sv<MemoryAddressV0> MiscKernelAccessorV0::allocMemV0(uint32_t length) {
    MkiAllocMemV0 req;
    req.setU64(kMemAddress, 0);
    req.setU64(kMemLength, length);
    if (access(req) != 0) return Sv<MemoryAddressV0>(QZMP_FAILURE, MemoryAddressV0{});
    return Sv<MemoryAddressV0>(QZMP_OK, MemoryAddressV0{req.u64(kMemAddress), req.u64(kMemLength)});
}

// Expects the address and length as allocMemV0 returned them, not the length first requested.
Sv<MemoryAddressV0> MiscKernelAccessorV0::freeMemV0(const MemoryAddressV0 &mem) {
    MkiFreeMemV0 req;
    req.setU64(kMemAddress, mem.address);
    req.setU64(kMemLength, mem.length);
    return Sv<MemoryAddressV0>(access(req) == 0 ? QZMP_OK : QZMP_FAILURE, MemoryAddressV0{});
}

// Allocates a driver buffer, maps it, has the controller fill it and returns a heap copy of the
// block. Nothing is cached, so each call goes through the whole sequence again.
Sv<std::shared_ptr<BoardCapInfoV1>> MiscKernelAccessorV0::getBoardCapInfoV1() {
    using Result = Sv<std::shared_ptr<BoardCapInfoV1>>;
    if (miscFd_ < 0) {
        QZ_LOGE << "miscFd_ is invalid, value is " << miscFd_;
        return Result(QZMP_FAILURE);
    }
    const auto mem = allocMemV0(kBoardCapBytes);
    if (mem.state != QZMP_OK) return Result(mem.state);
    // A buffer shorter than the block cannot hold it.
    if (mem.value.length < kBoardCapBytes) {
        freeMemV0(mem.value);
        QZ_LOGE << "getBoardCapInfoV1() shared memory is shorter than the block! length:" << mem.value.length;
        return Result(QZMP_FAILURE);
    }
    // The driver's full length is mapped, even when it exceeds the block, and the same length is
    // later used to unmap.
    const size_t length = static_cast<size_t>(mem.value.length);
    void *map = io_->mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, miscFd_, 0);
    if (map == MAP_FAILED) {
        freeMemV0(mem.value);
        QZ_LOGE << "getBoardCapInfoV1() failed to map memory!";
        return Result(QZMP_FAILURE);
    }
    // From here on, leaving the function unmaps and frees the buffer; the earlier returns have to
    // free it by hand.
    const SmcSharedMapping shared(*this, mem.value, map, length);
    IpcGetDeviceInfoCmdV1::Payload payload;
    // The controller is given the buffer's driver address; the pointer from mmap has meaning in
    // this process alone.
    payload.setU64(0, mem.value.address);
    payload.setU32(8, 0);
    payload.setU32(12, 1);
    IpcGetDeviceInfoCmdV1 c{payload};
    if (cmd(c, miscFd_) != 0) return Result(QZMP_FAILURE);
    // The block must be copied out, because the mapping ends with this function while the caller
    // keeps the result.
    auto block = std::make_shared<BoardCapInfoV1>();
    std::memcpy(block->data(), map, kBoardCapBytes);
    return Result(QZMP_OK, std::move(block));
}

Sv<MemorySpec> MiscKernelAccessorV0::queryBoardCfgMemorySpecV2() {
    MkiGetBoardCfgCapV2 rec;
    const int r = access(rec);
    if (r != 0) return Sv<MemorySpec>(static_cast<QzmpReturn>(r));
    MemorySpec m;
    m.channelCount = Sv<uint8_t>(QZMP_OK, rec.u8(9));
    m.channelWidth = Sv<uint32_t>(QZMP_OK, devArch == kArchLorm ? 64 : 32);
    // Other architectures get no clock from this source, and the field keeps its default. A
    // reading of 2133 becomes 2133000000 Hz.
    if (devArch == kArchLorm) m.clock = Sv<uint64_t>(QZMP_OK, rec.u16(14) * kMHz);
    m.size = Sv<uint64_t>(QZMP_OK, rec.u64(0));
    return Sv<MemorySpec>(QZMP_OK, std::move(m));
}

Sv<GpuSpec> MiscKernelAccessorV0::queryBoardCfgGpuSpecV2() {
    MkiGetBoardCfgCapV2 rec;
    const int r = access(rec);
    if (r != 0) return Sv<GpuSpec>(static_cast<QzmpReturn>(r));
    GpuSpec g;
    g.capByte = Sv<uint8_t>(QZMP_OK, rec.u8(52));
    g.maxClock = Sv<uint64_t>(QZMP_OK, rec.u16(56) * kMHz);
    g.capWord = Sv<uint16_t>(QZMP_OK, rec.u8(53));
    g.mpxCount = Sv<uint16_t>(QZMP_OK, rec.u8(54));
    return Sv<GpuSpec>(QZMP_OK, std::move(g));
}

Sv<DispInterfaceInfoList> MiscKernelAccessorV0::queryBoardCfgDisplayInterfacesV2() {
    MkiGetBoardCfgCapV2 rec;
    const int r = access(rec);
    if (r != 0) return Sv<DispInterfaceInfoList>(static_cast<QzmpReturn>(r));
    return Sv<DispInterfaceInfoList>(QZMP_OK, displayList(rec, kBoardCfgSlots));
}

// Reads size and rate as codes and translates both before filling the result, so an unknown code
// fails the whole query instead of giving a partial answer.
Sv<MemorySpec> MiscKernelAccessorV0::queryDdrSpecV0(int fd) {
    IpcGetDeviceInfoCmdV0::Payload info;
    IpcGetDeviceInfoCmdV0 c{info};
    if (cmd(c, fd) != 0) return Sv<MemorySpec>(QZMP_FAILURE);
    const uint8_t sizeIdx = info.u8(42);
    const uint32_t mib = mkis_v0::memSizeIdxToMiB(sizeIdx);
    if (mib == 0) {
        QZ_LOGE << "getDdrSpecV0() unknown mem size idx " << static_cast<int32_t>(sizeIdx);
        return Sv<MemorySpec>(QZMP_FAILURE);
    }
    const uint8_t freqType = info.u8(41);
    const uint32_t rate = mkis_v0::ddrFreqTypeToMegaTransfers(freqType);
    if (rate == 0) {
        QZ_LOGE << "getDdrSpecV0() not found the ddr frequency type : " << freqType;
        return Sv<MemorySpec>(QZMP_FAILURE);
    }
    MemorySpec m;
    m.channelCount = Sv<uint8_t>(QZMP_OK, info.u8(38));
    m.channelWidth = Sv<uint32_t>(QZMP_OK, 64);
    // DDR memory makes two transfers per clock, so the clock is half the rate: 3200 gives
    // 1600000000 Hz.
    m.clock = Sv<uint64_t>(QZMP_OK, (rate / 2) * kMHz);
    // 4096 MiB becomes 4294967296 bytes, one more than 32 bits can hold; kMiB makes the product 64
    // bits wide.
    m.size = Sv<uint64_t>(QZMP_OK, mib * kMiB);
    return Sv<MemorySpec>(QZMP_OK, std::move(m));
}

Sv<GpuSpec> MiscKernelAccessorV0::queryGpuSpecV0(int fd) {
    IpcGetDeviceInfoCmdV0::Payload info;
    IpcGetDeviceInfoCmdV0 c{info};
    if (cmd(c, fd) != 0) return Sv<GpuSpec>(QZMP_FAILURE);
    GpuSpec g;
    g.capByte = Sv<uint8_t>(QZMP_OK, info.u8(48));
    g.maxClock = Sv<uint64_t>(QZMP_OK, info.u16(52) * kMHz);
    g.capWord = Sv<uint16_t>(QZMP_OK, info.u8(49));
    g.mpxCount = Sv<uint16_t>(QZMP_OK, info.u8(51));
    return Sv<GpuSpec>(QZMP_OK, std::move(g));
}

Sv<DispInterfaceInfoList> MiscKernelAccessorV0::queryDisplayInterfaceSpecV0(int fd) {
    IpcGetDeviceInfoCmdV0::Payload info;
    IpcGetDeviceInfoCmdV0 c{info};
    const int r = cmd(c, fd);
    if (r != 0) {
        QZ_LOGE << "getDisplayInterfaceSpecV0() get board info error, status: " << static_cast<uint32_t>(r);
        return Sv<DispInterfaceInfoList>(static_cast<QzmpReturn>(r));
    }
    return Sv<DispInterfaceInfoList>(QZMP_OK, displayList(info, kDeviceInfoSlots));
}

// Works like queryDdrSpecV0 but on the capability block, with other offsets and a channel width of
// 32. The clock is not filled in and keeps its default.
Sv<MemorySpec> MiscKernelAccessorV0::queryDdrSpecV1() {
    const auto block = getBoardCapInfoV1();
    if (block.state != QZMP_OK) return Sv<MemorySpec>(block.state);
    const uint8_t sizeIdx = block.value->u8(187);
    const uint32_t mib = mkis_v0::memSizeIdxToMiB(sizeIdx);
    if (mib == 0) {
        QZ_LOGE << "getDdrSpecV1() unknown mem size idx " << static_cast<int32_t>(sizeIdx);
        return Sv<MemorySpec>(QZMP_FAILURE);
    }
    MemorySpec m;
    m.channelCount = Sv<uint8_t>(QZMP_OK, block.value->u8(178));
    m.channelWidth = Sv<uint32_t>(QZMP_OK, 32);
    m.size = Sv<uint64_t>(QZMP_OK, mib * kMiB);
    return Sv<MemorySpec>(QZMP_OK, std::move(m));
}

Sv<GpuSpec> MiscKernelAccessorV0::queryGpuSpecV1() {
    const auto block = getBoardCapInfoV1();
    if (block.state != QZMP_OK) return Sv<GpuSpec>(block.state);
    const BoardCapInfoV1 &b = *block.value;
    GpuSpec g;
    g.capByte = Sv<uint8_t>(QZMP_OK, static_cast<uint8_t>(b.u32(224) & 0xFF));
    g.maxClock = Sv<uint64_t>(QZMP_OK, b.u16(232) * kMHz);
    g.capWord = Sv<uint16_t>(QZMP_OK, b.u8(234));
    // Keeps the low 16 bits of a 32-bit field: 0x00010004 gives 4.
    g.mpxCount = Sv<uint16_t>(QZMP_OK, static_cast<uint16_t>(b.u32(228) & 0xFFFF));
    return Sv<GpuSpec>(QZMP_OK, std::move(g));
}

// The kernel's board configuration wins over the architecture when postInit found it. Otherwise
// setDevArch must have run first, as the initial value 0 matches no branch and ends in
// QZMP_NOT_SUPPORTED.
Sv<MemorySpec> MiscKernelAccessorV0::doQueryDdrCapV0() {
    if (useKernelBoardCfg) return queryBoardCfgMemorySpecV2();
    if (devArch == kArchLorm) return queryDdrSpecV0(miscFd_);
    if (devArch == kArchWb1 || devArch == kArchWb2) return queryDdrSpecV1();
    return Sv<MemorySpec>(QZMP_NOT_SUPPORTED);
}

Sv<GpuSpec> MiscKernelAccessorV0::doQueryGpuCapV0() {
    if (useKernelBoardCfg) return queryBoardCfgGpuSpecV2();
    if (devArch == kArchLorm) return queryGpuSpecV0(miscFd_);
    if (devArch == kArchWb1 || devArch == kArchWb2) return queryGpuSpecV1();
    return Sv<GpuSpec>(QZMP_NOT_SUPPORTED);
}

// The capability block is not used for displays, so WB1 and WB2 get an answer here just when the
// kernel's board configuration is available.
Sv<DispInterfaceInfoList> MiscKernelAccessorV0::doQueryDisplayInterfaceSpecV0() {
    if (useKernelBoardCfg) return queryBoardCfgDisplayInterfacesV2();
    if (devArch == kArchLorm) return queryDisplayInterfaceSpecV0(miscFd_);
    return Sv<DispInterfaceInfoList>(QZMP_NOT_SUPPORTED);
}

Sv<MemoryEdc> MiscKernelAccessorV0::queryMemEdcV0() {
    if (miscFd_ < 0) {
        QZ_LOGE << "miscFd_ is invalid, value is " << miscFd_;
        return Sv<MemoryEdc>(QZMP_FAILURE);
    }
    const auto mem = allocMemV0(kEdcTableBytes);
    if (mem.state != QZMP_OK) return Sv<MemoryEdc>(mem.state);
    // A buffer shorter than the table cannot hold it.
    if (mem.value.length < kEdcTableBytes) {
        freeMemV0(mem.value);
        QZ_LOGE << "queryMemEdcV0() shared memory is shorter than the table! length:" << mem.value.length;
        return Sv<MemoryEdc>(QZMP_FAILURE);
    }
    const size_t length = static_cast<size_t>(mem.value.length);
    void *map = io_->mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, miscFd_, 0);
    if (map == MAP_FAILED) {
        freeMemV0(mem.value);
        QZ_LOGE << "queryMemEdcV0() failed to map memory!";
        return Sv<MemoryEdc>(QZMP_FAILURE);
    }
    MkiBytes<kEdcTableBytes> table;
    {
        // The inner block ends the mapping before the table is decoded, so decoding works on the
        // local copy with the buffer already given back.
        const SmcSharedMapping shared(*this, mem.value, map, length);
        // Cleared before the command, so that bytes left in the buffer from earlier use are not
        // taken for entries.
        std::memset(map, 0, kEdcTableBytes);
        IpcGetMemEdcCmdV0::Payload payload;
        payload.setU64(8, mem.value.address);
        IpcGetMemEdcCmdV0 c{payload};
        if (cmd(c, miscFd_) != 0) return Sv<MemoryEdc>(QZMP_FAILURE);
        // The reply gives the number of bytes written, capped here at the table's size: 120 copies
        // ten entries of 12 bytes, while 400 copies just 288 bytes.
        std::memcpy(table.data(), map, std::min<uint32_t>(payload.u32(4), kEdcTableBytes));
    }
    return Sv<MemoryEdc>(QZMP_OK, decodeMemoryEdc(table.data(), 0, kSmcEdcEntries, kSmcEdcEntryBytes, 8));
}

Sv<MemoryEdc> MiscKernelAccessorV0::doQueryMemEdcV0() {
    if (devArch != kArchWb2) return Sv<MemoryEdc>(QZMP_NOT_SUPPORTED);
    return queryMemEdcV0();
}

// The two layouts differ in who picks the range: the first branch ignores `param` and returns a
// fixed block, the second sends the wanted range to the controller.
Sv<EfuseData> MiscKernelAccessorV0::doQueryEfuseDataV0(const QueryEfuseDataParam &param) {
    if (devArch == kArchLorm) {
        IpcGetEfuseCmdV0::Payload payload;
        IpcGetEfuseCmdV0 c{payload};
        if (cmd(c, miscFd_) != 0) return Sv<EfuseData>(QZMP_FAILURE, EfuseData{});
        EfuseData d;
        d.startBit = 0;
        d.bitCount = 416;
        // 13 words of 32 bits make up the 416 bits stated above.
        for (size_t i = 0; i < 13; ++i) d.words.push_back(payload.u32(4 * i));
        return Sv<EfuseData>(QZMP_OK, std::move(d));
    }
    if (devArch == kArchWb1 || devArch == kArchWb2) {
        IpcGetEfuseCmdV1::Payload payload;
        payload.setU32(0, param.startBit);
        payload.setU32(4, param.bitCount);
        IpcGetEfuseCmdV1 c{payload};
        if (cmd(c, miscFd_) != 0) return Sv<EfuseData>(QZMP_FAILURE, EfuseData{});
        EfuseData d;
        d.startBit = param.startBit;
        // Taken from the reply, which has replaced the requested count in the same payload field.
        d.bitCount = payload.u32(4);
        // The data starts at byte 12, behind three words, and the 32 words up to byte 139 are
        // handed over whatever bitCount says.
        for (size_t i = 3; i < 35; ++i) d.words.push_back(payload.u32(4 * i));
        return Sv<EfuseData>(QZMP_OK, std::move(d));
    }
    return Sv<EfuseData>(QZMP_NOT_SUPPORTED, EfuseData{});
}

Sv<FwVersionMap> MiscKernelAccessorV0::doQuerySmcFwVersionV0() {
    IpcGetFwVerionCmdV0::Payload payload;
    IpcGetFwVerionCmdV0 c{payload};
    if (cmd(c, miscFd_) != 0) return Sv<FwVersionMap>(QZMP_FAILURE);
    FwVersionMap versions;
    for (size_t e = 0; e < 7; ++e) {
        // Each row is 8 bytes of name and a u32 version: row 2 has its name at 24 and its version
        // at 32, and row 6 ends at byte 84.
        const size_t at = 12 * e;
        versions.emplace(payload.text(at, 8), Sv<uint32_t>(QZMP_OK, payload.u32(at + 8)));
    }
    return Sv<FwVersionMap>(QZMP_OK, std::move(versions));
}

}  // namespace qzmp::linux_
