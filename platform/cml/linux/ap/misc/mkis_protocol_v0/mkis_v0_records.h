// Protocol-0 wire records: the request records of the misc node's ioctls and
// the payloads of the controller mailbox.  Every record is a byte image of its
// exact wire size, little-endian, read and written at byte offsets (many fields
// sit unaligned).
#pragma once

#include <sys/ioctl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/cml/common/mkis/reply_decoders.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_pdu.h"

namespace qzmp::linux_ {

// A zero-filled byte image of N bytes with little-endian accessors.
template <size_t N>
struct MkiBytes {
    static constexpr size_t kSize = N;

    std::array<uint8_t, N> bytes{};

    uint8_t *data() { return bytes.data(); }
    const uint8_t *data() const { return bytes.data(); }
    void clear() { bytes.fill(0); }

    uint8_t u8(size_t off) const { return getU8(bytes.data(), off); }
    uint16_t u16(size_t off) const { return getU16(bytes.data(), off); }
    uint32_t u32(size_t off) const { return getU32(bytes.data(), off); }
    uint64_t u64(size_t off) const { return getU64(bytes.data(), off); }
    void setU8(size_t off, uint8_t v) { putU8(bytes.data(), off, v); }
    void setU32(size_t off, uint32_t v) { putU32(bytes.data(), off, v); }
    void setU64(size_t off, uint64_t v) { putU64(bytes.data(), off, v); }
    // The text at `off` of at most `max` bytes, ending before the first 0 byte.
    std::string text(size_t off, size_t max) const { return fixedText(bytes.data() + off, max); }
};

// Who writes a request record: the driver (R), the library only (W), both (RW).
enum class MkiDir : uint32_t { R = _IOC_READ, W = _IOC_WRITE, RW = _IOC_READ | _IOC_WRITE };

inline constexpr uint32_t kMkiIocType = 'M';

// The request record types.  kName is printed by the transport's failure lines.
#define MKIS_V0_REQUEST(NAME, CODE, DIR, SIZE, NR) \
    struct NAME : MkiBytes<SIZE> { \
        static constexpr const char *kName = #NAME; \
        static constexpr unsigned long kCode = CODE; \
        static constexpr MkiDir kDir = MkiDir::DIR; \
        static constexpr uint32_t kNumber = NR; \
    }; \
    static_assert(sizeof(NAME) == (SIZE), #NAME " has the size of its request"); \
    static_assert(NAME::kCode == _IOC(static_cast<uint32_t>(MkiDir::DIR), kMkiIocType, NR, SIZE), \
                  #NAME " code encodes its direction, number and size");
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/mkis_v0_requests.def"
#undef MKIS_V0_REQUEST

// The controller mailbox: one read-write ioctl of a 264-byte message.
inline constexpr unsigned long kSmcMailboxIoctl = 0xC1084D01ul;
inline constexpr size_t kSmcMessageBytes = 264;
inline constexpr size_t kSmcPayloadBytes = 256;
static_assert(kSmcMailboxIoctl == _IOC(_IOC_READ | _IOC_WRITE, kMkiIocType, 1, kSmcMessageBytes));

// The mailbox command types.  A command refers to the caller's payload record,
// of exactly its payload words x 4 bytes.
#define MKIS_V0_SMC_CMD(NAME, ID, WORDS, BYTES) \
    struct NAME { \
        static constexpr const char *kName = #NAME; \
        static constexpr uint8_t kId = ID; \
        static constexpr uint8_t kWords = WORDS; \
        using Payload = MkiBytes<BYTES>; \
        Payload &payload; \
    }; \
    static_assert((ID) < 128 && (WORDS)*4 == (BYTES) && (BYTES) <= kSmcPayloadBytes, #NAME " fits the mailbox message");
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/mkis_v0_smc_commands.def"
#undef MKIS_V0_SMC_CMD

// Header of a mailbox message: command id at bits 5-11, 2 at bits 24-28 and
// 29-36, payload words at bits 45-52.
constexpr uint64_t smcMessageHeader(uint8_t id, uint8_t words) {
    return (static_cast<uint64_t>(id & 0x7F) << 5) | (uint64_t{2} << 24) | (uint64_t{2} << 29) |
           (static_cast<uint64_t>(words) << 45);
}

}  // namespace qzmp::linux_
