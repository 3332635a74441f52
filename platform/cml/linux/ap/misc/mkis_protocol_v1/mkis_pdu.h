// Protocol-1 frames: little-endian, byte-packed.  A 24-byte header opens every
// frame; a command frame continues with a 16-byte element and its data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/wire_bytes.h"

namespace qzmp::linux_ {

// The one ioctl of protocol 1: read-write, type 'M', number 0xAF, size field 8
// whatever the frame's real length.
inline constexpr unsigned long kMkisPduIoctl = 0xC0084DAFul;

// MkisPduHeader
inline constexpr size_t kPduMajor = 0;      // u16
inline constexpr size_t kPduMinor = 2;      // u16
inline constexpr size_t kPduStatus = 4;     // u32
inline constexpr size_t kPduKind = 8;       // u32
inline constexpr size_t kPduLength = 12;    // u32, bytes behind the header
inline constexpr size_t kPduReserved = 16;  // u64
inline constexpr size_t kPduHeaderBytes = 24;

// MkisPduElement
inline constexpr size_t kElemIntfId = 24;      // u16
inline constexpr size_t kElemVersion = 26;     // u8
inline constexpr size_t kElemDataLength = 28;  // u32
inline constexpr size_t kElemBytes = 16;
inline constexpr size_t kPduData = 40;

inline constexpr uint32_t kPduKindScan = 0;
inline constexpr uint32_t kPduKindList = 1;
inline constexpr uint32_t kPduKindCommand = 2;
// What the status holds until the driver writes it.
inline constexpr uint32_t kPduStatusPreset = 13;

// The frames are read and written with the records' byte helpers.
using ::qzsdk::getU16;
using ::qzsdk::getU32;
using ::qzsdk::getU64;
using ::qzsdk::getU8;
using ::qzsdk::putU16;
using ::qzsdk::putU32;
using ::qzsdk::putU64;
using ::qzsdk::putU8;

// The frame of one request type: header, element and `SentBytes` data bytes,
// zero-filled on construction.
template <uint32_t SentBytes>
struct MkisCmdFrame {
    static constexpr uint32_t kDataBytes = SentBytes;
    static constexpr size_t kFrameBytes = kPduData + SentBytes;

    std::array<uint8_t, kFrameBytes> bytes{};

    uint8_t *frame() { return bytes.data(); }
    const uint8_t *frame() const { return bytes.data(); }
    uint8_t *data() { return bytes.data() + kPduData; }
    const uint8_t *data() const { return bytes.data() + kPduData; }
};

// The request types.  kName is printed by the transport.
#define MKIS_V1_REQUEST(REQ, ID, INTF, VER, DECLARED, SENT, DOFN) \
    struct REQ : MkisCmdFrame<SENT> { \
        static constexpr const char *kName = #REQ; \
        static constexpr uint16_t kIntfId = ID; \
        static constexpr uint8_t kVersion = VER; \
        static constexpr uint32_t kDeclaredBytes = DECLARED; \
    };
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_requests.def"
#undef MKIS_V1_REQUEST

// Header and element of a command frame as every do-function sets them up.
template <typename R>
void initCommandFrame(R &req) {
    uint8_t *f = req.frame();
    putU32(f, kPduStatus, kPduStatusPreset);
    putU32(f, kPduKind, kPduKindCommand);
    putU32(f, kPduLength, static_cast<uint32_t>(kElemBytes + R::kDataBytes));
    putU16(f, kElemIntfId, R::kIntfId);
    putU8(f, kElemVersion, R::kVersion);
    putU32(f, kElemDataLength, R::kDataBytes);
}

}  // namespace qzmp::linux_
